#pragma once

#include "common/observable.h"
#include "widget/page_controller.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

// State of the video and audio section: which top tab is selected (0 "视频",
// 1 "音频"), and whether the audio catalogue was built. Videos.qml builds a
// tab's catalogue when the tab is first chosen and keeps it while the other
// shows: a catalogue deleted on each switch took its selectors' choices with
// it, and its deletion crashed Qt while a screen reader held objects of a
// selector's opened choice list.
class Videos : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(VideosState)
    Q_PROPERTY(PageController *tabController READ tabController CONSTANT)
    Q_PROPERTY(bool audioRetained READ audioRetained NOTIFY audioRetainedChanged)

public:
    explicit Videos(QObject *parent = nullptr);

    [[nodiscard]] PageController *tabController() { return &_tabController; }
    // The audio catalogue lives on while hidden once it was first shown; the
    // video catalogue, the first tab, always does.
    [[nodiscard]] bool audioRetained() const { return _audioRetained.value(); }

    // A tap on a top tab; the tab view cannot be swiped.
    Q_INVOKABLE void selectTab(int index);

signals:
    void audioRetainedChanged();
    // A tab whose catalogue was built before is chosen again: the catalogue
    // reads its table again, as a newly built one would.
    void tabShownAgain(int index);

private:
    PageController _tabController{2, this};
    Observable<bool> _audioRetained{false};
};
