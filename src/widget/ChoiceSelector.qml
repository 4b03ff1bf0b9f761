import QtQuick
import QtQuick.Controls
import Ostrel.Ui

// A drop-down of text choices with no underline. It shows `selected`, or the
// hint (at 0.8 of the text size, centred) while nothing is chosen; each
// choice is centred on one line and cut with an ellipsis. Without choices it
// does not open. A pick is only reported: whoever owns the choice decides
// what `selected` becomes.
ComboBox {
    id: root

    property string hint
    property var selected                 // the chosen text; undefined or null while none is
    property int selectedIndex: -1        // its place in `model`, -1 when not among them
    readonly property bool showsHint: selected === undefined || selected === null

    signal picked(int index)

    // The box's fill: darker while pressed, lighter under the pointer.
    function fill() {
        if (pressed)
            return Theme.outline
        return hovered ? Theme.secondaryHover : Theme.secondary
    }

    flat: true
    // Nothing to choose (the table is empty or still loading): it stays shut.
    enabled: count > 0
    leftPadding: rightPadding   // the text is centred on the whole box
    currentIndex: selectedIndex
    displayText: showsHint ? hint : selected
    Accessible.name: showsHint ? hint : hint + "：" + selected
    // A screen reader's Press opens the choices (and shuts them again).
    Accessible.onPressAction: popup.visible ? popup.close() : popup.open()
    onActivated: index => {
        root.picked(index)
        // The box set its own index; follow the owner's choice again.
        root.currentIndex = Qt.binding(() => root.selectedIndex)
    }

    contentItem: Label {
        text: root.displayText
        Accessible.ignored: true   // the box's name says it
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        maximumLineCount: 1
        color: root.showsHint ? Theme.textMuted : Theme.textOnSurface
        font.pixelSize: root.showsHint ? Math.round(Theme.bodySize * 0.8) : Theme.bodySize
    }

    background: Rectangle {
        implicitHeight: 40
        radius: 10
        color: root.fill()
        Behavior on color { ColorAnimation { duration: Theme.choiceFade } }

        FocusRing {
            shown: root.visualFocus
            radius: parent.radius
        }
    }

    // While the list is open the marked choice holds the focus, so that a
    // screen reader says each choice the keys move to; Press chooses it.
    delegate: ItemDelegate {
        id: choice
        required property int index
        required property string modelData

        width: ListView.view ? ListView.view.width : implicitWidth
        text: modelData   // drawn by the label below; named for screen readers
        highlighted: root.highlightedIndex === index
        Accessible.name: modelData
        Accessible.selectable: true
        Accessible.selected: index === root.selectedIndex
        Accessible.onPressAction: choice.clicked()
        onHighlightedChanged: if (highlighted && root.popup.visible) forceActiveFocus()
        contentItem: Label {
            text: modelData
            Accessible.ignored: true   // the choice's name says it
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
            maximumLineCount: 1
            color: index === root.selectedIndex ? Theme.primary : Theme.textOnSurface
            font.weight: index === root.selectedIndex ? Font.Bold : Font.Normal
        }
    }

    popup: Popup {
        y: root.height + 4
        onOpened: {
            const marked = choices.itemAtIndex(Math.max(0, root.highlightedIndex, root.currentIndex))
            if (marked)
                marked.forceActiveFocus()
        }
        width: root.width
        height: Math.min(contentItem.implicitHeight + topPadding + bottomPadding,
                         root.Window.height - root.mapToItem(null, 0, root.height).y - 16)
        padding: 6

        contentItem: ListView {
            id: choices
            clip: true
            Accessible.role: Accessible.List
            Accessible.name: root.hint
            implicitHeight: contentHeight
            model: root.delegateModel
            currentIndex: root.highlightedIndex
            boundsBehavior: Flickable.StopAtBounds
            ScrollIndicator.vertical: ScrollIndicator {}
        }

        background: Rectangle {
            radius: 10
            color: Theme.bar
            border.color: Theme.outline
        }
    }
}
