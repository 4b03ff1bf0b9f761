#pragma once

#include "common/observable.h"
#include "widget/page_controller.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

// State of the home shell: which section shows (0 the live streams, 1 the
// video and audio section) and which navigation item is selected. HomePage.qml
// draws it; the section area follows `controller` and cannot be dragged.
class HomePage : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(HomePageState)
    Q_PROPERTY(int selectedIndex READ selectedIndex NOTIFY selectedIndexChanged)
    Q_PROPERTY(PageController *controller READ controller CONSTANT)
    Q_PROPERTY(bool videosRetained READ videosRetained NOTIFY videosRetainedChanged)

public:
    explicit HomePage(QObject *parent = nullptr);
    ~HomePage() override;

    [[nodiscard]] int selectedIndex() const { return _selectedIndex.value(); }
    [[nodiscard]] PageController *controller() { return &_controller; }
    // The video and audio section lives on while hidden once it was first shown.
    [[nodiscard]] bool videosRetained() const { return _videosRetained.value(); }

    // The navigation bar's tap: select the item, then jump to its section at once.
    Q_INVOKABLE void _onItemTapped(int index);
    // The section area's page change: keep the selection in step with it.
    Q_INVOKABLE void _onItemPage(int index);

signals:
    void selectedIndexChanged();
    void videosRetainedChanged();

private:
    void _setSelectedIndex(int index);
    void _startPlayerState();
    void _disposePlayerState();

    Observable<int> _selectedIndex{0};
    PageController _controller{2, this};
    Observable<bool> _videosRetained{false};
};
