/*
 * Turns the integers QML passes into icon names, flags and spoken text by casting them back to
 * ButtonState and RepeatState; it keeps no state of its own.
 */
#include "widget/control_buttons.h"

#include "audio_helpers/page_manager.h"

bool ControlButtons::showsPause(int buttonState)
{
    return ButtonState(buttonState) == ButtonState::playing;
}

bool ControlButtons::showsRing(int buttonState)
{
    return ButtonState(buttonState) == ButtonState::loading;
}

QString ControlButtons::repeatIcon(int repeatState)
{
    return RepeatState(repeatState) == RepeatState::repeatSong ? QStringLiteral("repeat_one") : QStringLiteral("repeat");
}

bool ControlButtons::repeatLit(int repeatState)
{
    return RepeatState(repeatState) != RepeatState::off;
}

QString ControlButtons::repeatDescription(int repeatState)
{
    switch (RepeatState(repeatState)) {
    case RepeatState::repeatSong: return QStringLiteral("单曲循环");
    case RepeatState::repeatPlaylist: return QStringLiteral("列表循环");
    case RepeatState::off: break;
    }
    // Reached for off and for a value without a case above, so the text is never empty.
    return QStringLiteral("不循环");
}
