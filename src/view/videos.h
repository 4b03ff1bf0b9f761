#pragma once

#include "widget/page_controller.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

// State of the video and audio section: which top tab is selected (0 "视频",
// 1 "音频"). Videos.qml builds only the catalogue of the selected tab.
class Videos : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(VideosState)
    Q_PROPERTY(PageController *tabController READ tabController CONSTANT)

public:
    explicit Videos(QObject *parent = nullptr);

    [[nodiscard]] PageController *tabController() { return &_tabController; }

    // A tap on a top tab; the tab view cannot be swiped.
    Q_INVOKABLE void selectTab(int index);

private:
    PageController _tabController{2, this};
};
