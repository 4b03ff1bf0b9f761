/*
 * Sorts an HTTP status or a libmpv error code into a FailureReason, then turns that reason into
 * words or a retry pace. The functions keep no state, so the result depends on the arguments
 * alone. Both listener lines take their text from one table, while the console has its own. A kind
 * missing from those tables yields empty words, whereas retryPace would let it fall to Soon.
 */
#include "platform/failure_kind.h"

#include <mpv/client.h>

// The single codes are tested before the ranges that contain them; otherwise 404 or 403 would end
// as Other. So 404 gives NotFound, 429 gives Other and 503 gives ServerError, each with its
// status, while any 2xx gives no failure and a status of 0.
FailureReason failureOfHttpStatus(int status)
{
    if (status >= 200 && status < 300)
        return {};
    if (status == 404 || status == 410)
        return {FailureKind::NotFound, status};
    if (status == 401 || status == 403)
        return {FailureKind::NotAllowed, status};
    if (status >= 500 && status < 600)
        return {FailureKind::ServerError, status};
    // What passes this test lies outside 200 to 299 and 400 to 599: 302 becomes BadAnswer with
    // 302, and -1 becomes BadAnswer with 0.
    if (status >= 400 && status < 500)
        return {FailureKind::Other, status};
    // A redirect that was not followed, or no status at all.
    return {FailureKind::BadAnswer, status > 0 ? status : 0};
}

// The status is 0 throughout, since libmpv's code carries none. MPV_ERROR_LOADING_FAILED falls to
// the default, as it does not say why the address failed to load.
FailureReason failureOfPlayer(int mpvError)
{
    switch (mpvError) {
    case MPV_ERROR_SUCCESS:
        return {};
    case MPV_ERROR_UNKNOWN_FORMAT:
    case MPV_ERROR_NOTHING_TO_PLAY:
    case MPV_ERROR_UNSUPPORTED:
        return {FailureKind::NotPlayable, 0};
    case MPV_ERROR_AO_INIT_FAILED:
        return {FailureKind::NoSoundOutput, 0};
    default:
        return {FailureKind::Other, 0};
    }
}

namespace {

// The switches over kind and subject have no default, which lets a compiler warn when an
// enumerator is added without a phrase. The breaks lead to the empty string at the end, reached
// only by a value outside the enums.
QString phrase(FailureKind kind, FailureSubject subject)
{
    using S = FailureSubject;
    switch (kind) {
    case FailureKind::None:
        return {};
    case FailureKind::Unreachable:
        return QStringLiteral("无法连接服务器");
    case FailureKind::NotFound:
        switch (subject) {
        case S::Video: return QStringLiteral("找不到这个视频");
        case S::Audio: return QStringLiteral("找不到音频");
        case S::Live: return QStringLiteral("直播尚未开始或地址无效");
        case S::Catalogue: return QStringLiteral("服务器上找不到节目列表");
        }
        break;
    case FailureKind::NotAllowed:
        switch (subject) {
        case S::Video: return QStringLiteral("没有观看这个视频的权限");
        case S::Audio: return QStringLiteral("没有收听这个音频的权限");
        case S::Live: return QStringLiteral("没有观看这个直播的权限");
        case S::Catalogue: return QStringLiteral("服务器拒绝了访问");
        }
        break;
    case FailureKind::ServerError:
        return QStringLiteral("服务器出错，请稍后再试");
    case FailureKind::Certificate:
        return QStringLiteral("服务器证书无效");
    case FailureKind::NotPlayable:
    case FailureKind::BadAnswer:
        // For the three playing subjects an unreadable answer and an unknown format read the same;
        // only a catalogue, which is read and not played, has its own wording.
        return subject == S::Catalogue ? QStringLiteral("服务器的回答无法读取") : QStringLiteral("无法播放这种格式");
    case FailureKind::NoSoundOutput:
        return QStringLiteral("没有可用的声音输出");
    case FailureKind::BadAddress:
        return QStringLiteral("地址无效");
    case FailureKind::NotStored:
        return QStringLiteral("无法保存节目列表");
    case FailureKind::Other:
        switch (subject) {
        case S::Video: return QStringLiteral("无法播放这个视频");
        case S::Audio: return QStringLiteral("无法播放这个音频");
        case S::Live: return QStringLiteral("无法播放这个直播");
        case S::Catalogue: return QStringLiteral("下载失败");
        }
        break;
    }
    return {};
}

} // namespace

QString shortListenerLine(const FailureReason &reason, FailureSubject subject)
{
    return phrase(reason.kind, subject);
}

QString listenerLine(const FailureReason &reason, FailureSubject subject)
{
    QString line = phrase(reason.kind, subject);
    // An empty phrase stays empty, so a reason of kind None never shows as a bare number in
    // brackets. ServerError with 503 reads "服务器出错，请稍后再试（503）".
    if (!line.isEmpty() && reason.httpStatus > 0)
        line += QStringLiteral("（%1）").arg(reason.httpStatus);
    return line;
}

// The pace depends on the kind alone, so the status counts only through its sorting: 503 arrives
// as ServerError and gives Soon, 404 as NotFound and gives Slowly, 429 as Other and gives Soon.
RetryPace retryPace(FailureKind kind)
{
    switch (kind) {
    case FailureKind::NotFound:
    case FailureKind::NotAllowed:
    case FailureKind::Certificate:
    case FailureKind::NotPlayable:
    case FailureKind::BadAnswer:
        return RetryPace::Slowly;
    case FailureKind::BadAddress:
        return RetryPace::Never;
    // Takes in None, Unreachable, ServerError, NoSoundOutput, NotStored and Other.
    default:
        return RetryPace::Soon;
    }
}

// Unlike the listener's lines, kind None has words here, so a console line built from them has no
// gap.
QString consoleWords(const FailureReason &reason)
{
    QString words;
    switch (reason.kind) {
    case FailureKind::None: words = QStringLiteral("no failure"); break;
    case FailureKind::Unreachable: words = QStringLiteral("cannot reach the server"); break;
    case FailureKind::NotFound: words = QStringLiteral("not found"); break;
    case FailureKind::NotAllowed: words = QStringLiteral("not allowed"); break;
    case FailureKind::ServerError: words = QStringLiteral("server error"); break;
    case FailureKind::Certificate: words = QStringLiteral("certificate refused"); break;
    case FailureKind::NotPlayable: words = QStringLiteral("not a playable stream"); break;
    case FailureKind::NoSoundOutput: words = QStringLiteral("no sound output"); break;
    case FailureKind::BadAnswer: words = QStringLiteral("an answer the app refuses"); break;
    case FailureKind::BadAddress: words = QStringLiteral("an address the app does not open"); break;
    case FailureKind::NotStored: words = QStringLiteral("not stored"); break;
    case FailureKind::Other: words = QStringLiteral("failed"); break;
    }
    if (reason.httpStatus > 0)
        words += QStringLiteral(" (HTTP %1)").arg(reason.httpStatus);
    return words;
}
