#include "audio_helpers/page_manager.h"

#include "common/service_locator.h"
#include "common/unhandled.h"
#include "platform/allocator.h"
#include "platform/futures.h"
#include "platform/mpv_client.h"   // PlayerError

#include <QJSEngine>
#include <QMetaEnum>
#include <QThreadPool>

#include <stdexcept>
#include <utility>

using namespace std::chrono_literals;

QString toString(ButtonState state)
{
    // valueToKey gives the bare enumerator name, so ButtonState::paused reads
    // "ButtonState.paused"; a number outside the enum has no key and leaves only the prefix.
    return QStringLiteral("ButtonState.") + QLatin1String(QMetaEnum::fromType<ButtonState>().valueToKey(int(state)));
}

QString toString(RepeatState state)
{
    return QStringLiteral("RepeatState.") + QLatin1String(QMetaEnum::fromType<RepeatState>().valueToKey(int(state)));
}

bool RepeatButtonNotifier::nextState()
{
    // The cycle is off, repeatSong, repeatPlaylist and back to off. The result tells repeat()
    // whether there is a change to signal.
    switch (value()) {
    case RepeatState::off:
        return assign(RepeatState::repeatSong);
    case RepeatState::repeatSong:
        return assign(RepeatState::repeatPlaylist);
    case RepeatState::repeatPlaylist:
        break;
    }
    return assign(RepeatState::off);
}

PageManager::PageManager() : PageManager(getIt().get<PlaybackHandler>()) {}

// Keeps only a reference, so the handler must outlive this object; no published value is followed
// until init().
PageManager::PageManager(PlaybackHandler &handler) : _audioHandler(handler) {}

PageManager *PageManagerForeign::create(QQmlEngine *, QJSEngine *)
{
    auto *manager = &getIt().get<PageManager>();
    // Without this the engine could delete the manager and leave the registry with a dangling
    // pointer.
    QJSEngine::setObjectOwnership(manager, QJSEngine::CppOwnership);   // the registry owns it
    return manager;
}

void PageManager::init()
{
    // The ticker doubles as the mark that init() has run; a second pass would register every
    // listener twice.
    if (_ticker)
        return;
    _audioHandler.queue.listen(this, [this](const TrackQueue &q) { _listenToChangesInPlaylist(q); });
    _audioHandler.playbackState.listen(this, [this](const ServicePlaybackState &s) { _listenToPlaybackState(s); });
    _ticker = new PositionTicker(_audioHandler, this);
    connect(_ticker, &PositionTicker::positionChanged, this,
            [this](std::chrono::milliseconds p) { _listenToCurrentPosition(p); });
    _audioHandler.playbackState.listen(this, [this](const ServicePlaybackState &s) { _listenToBufferedPosition(s); });
    _audioHandler.mediaItem.listen(this, [this](const std::optional<TrackItem> &i) { _listenToTotalDuration(i); });
    _audioHandler.mediaItem.listen(this, [this](const std::optional<TrackItem> &i) { _listenToChangesInSong(i); });
}

// ---- listeners ------------------------------------------------------------

void PageManager::_listenToChangesInPlaylist(const TrackQueue &queue)
{
    if (!queue || queue->isEmpty()) {
        assignAndNotify(this, playlistNotifier, std::make_shared<TrackList>(), &PageManager::playlistChanged);
        assignAndNotify(this, currentSongNotifier, std::nullopt, &PageManager::currentSongChanged);
    } else {
        assignAndNotify(this, playlistNotifier, queue, &PageManager::playlistChanged);
    }
    _updateSkipButtons();
}

void PageManager::_listenToPlaybackState(const ServicePlaybackState &state)
{
    // A request that failed shows what the player holds, with the reason.
    if (_requested && !state.errorMessage.isEmpty() && state.errorMessage != failure()) {
        _requested.reset();
        Q_EMIT currentSongChanged();
    }
    assignAndNotify(this, failureNotifier, state.errorMessage, &PageManager::failureChanged);
    assignAndNotify(this, statusLineNotifier, state.errorMessage.isEmpty() ? state.skipNote : state.errorMessage,
                    &PageManager::statusLineChanged);
    assignAndNotify(this, processingStateNotifier, state.phase, &PageManager::processingStateChanged);
    if (state.phase == AudioPhase::Loading || state.phase == AudioPhase::Buffering) {
        assignAndNotify(this, playButtonNotifier, ButtonState::loading, &PageManager::playButtonChanged);
    } else if (!state.playing) {
        assignAndNotify(this, playButtonNotifier, ButtonState::paused, &PageManager::playButtonChanged);
        assignAndNotify(this, isPlayingNotifier, false, &PageManager::isPlayingChanged);
    } else if (state.phase == AudioPhase::Completed) {
        // Played to the end while still playing: rewind and pause, so the
        // button offers to play the list again. The pause's state updates the
        // button.
        reportUnhandled(_audioHandler.seek(0ms));
        reportUnhandled(_audioHandler.pause());
    } else {
        assignAndNotify(this, playButtonNotifier, ButtonState::playing, &PageManager::playButtonChanged);
        assignAndNotify(this, isPlayingNotifier, true, &PageManager::isPlayingChanged);
    }
}

void PageManager::_setProgress(const std::function<void(ProgressBarState &)> &change)
{
    // Works on a copy, so one field changes, the others keep their values and the notifier can
    // compare old with new. With current 5 s, buffered 20 s and total 60 s, a tick at 6 s gives 6,
    // 20 and 60.
    ProgressBarState next = progressNotifier.value();
    change(next);
    assignAndNotify(this, progressNotifier, next, &PageManager::progressChanged);
}

// While a tapped message waits for the player, the positions reported are
// still the previous message's: the tapped one shows at its start.
void PageManager::_listenToCurrentPosition(std::chrono::milliseconds position)
{
    if (_requested)
        return;
    _setProgress([&](ProgressBarState &p) { p.current = position; });
}

void PageManager::_listenToBufferedPosition(const ServicePlaybackState &state)
{
    if (_requested)
        return;
    _setProgress([&](ProgressBarState &p) { p.buffered = state.bufferedPosition; });
}

void PageManager::_listenToTotalDuration(const std::optional<TrackItem> &item)
{
    if (_requested && (!item || item->id != _requested->id))
        return;
    _setProgress([&](ProgressBarState &p) { p.total = item && item->duration ? *item->duration : 0ms; });
}

void PageManager::_listenToChangesInSong(const std::optional<TrackItem> &item)
{
    // The player holds the requested message now: from here on it is its
    // item (with its duration) that shows.
    if (_requested && item && item->id == _requested->id) {
        // Reset before the signal goes out, so that whoever reads shownSong() in response already
        // gets the published item.
        _requested.reset();
        // If the notifier already held this very item, the assignment signals nothing; yet what is
        // shown has switched from the requested entry to the item, so the signal is sent by hand.
        if (!assignAndNotify(this, currentSongNotifier, item, &PageManager::currentSongChanged))
            Q_EMIT currentSongChanged();
        _updateSkipButtons();
        return;
    }
    // While a request for another id is pending, this updates the notifier but shownSong() still
    // returns the requested entry.
    assignAndNotify(this, currentSongNotifier, item, &PageManager::currentSongChanged);
    _updateSkipButtons();
}

void PageManager::_updateSkipButtons()
{
    const TrackQueue &queue = _audioHandler.queue.value();
    const std::optional<TrackItem> &current = _audioHandler.mediaItem.value();
    bool first = false;
    bool last = false;
    if (repeatButtonNotifier.value() == RepeatState::off) {
        if (!queue || queue->size() < 2 || !current) {
            first = last = true;
        } else {
            first = queue->id(0) == current->id;
            last = queue->id(queue->size() - 1) == current->id;
        }
    }
    assignAndNotify(this, isFirstSongNotifier, first, &PageManager::isFirstSongChanged);
    assignAndNotify(this, isLastSongNotifier, last, &PageManager::isLastSongChanged);
}

// ---- commands -------------------------------------------------------------

QFuture<void> PageManager::play() { return _audioHandler.play(); }
QFuture<void> PageManager::pause() { return _audioHandler.pause(); }
QFuture<void> PageManager::seek(std::chrono::milliseconds position) { return _audioHandler.seek(position); }
QFuture<void> PageManager::previous() { return _audioHandler.skipToPrevious(); }
QFuture<void> PageManager::next() { return _audioHandler.skipToNext(); }
QFuture<void> PageManager::playAS() { return _audioHandler.play(); }

void PageManager::repeat()
{
    if (repeatButtonNotifier.nextState())
        Q_EMIT repeatStateChanged();
    // Indexed by the number of the RepeatState, so the order here must follow that enum: one press
    // from off gives repeatSong, which has to pick One.
    static constexpr ServiceRepeatMode modes[] = {ServiceRepeatMode::None, ServiceRepeatMode::One, ServiceRepeatMode::All};
    reportUnhandled(_audioHandler.setRepeatMode(modes[int(repeatButtonNotifier.value())]));
}

void PageManager::shuffle()
{
    const bool on = !isShuffleModeEnabledNotifier.value();
    assignAndNotify(this, isShuffleModeEnabledNotifier, on, &PageManager::isShuffleModeEnabledChanged);
    reportUnhandled(_audioHandler.setShuffleMode(on ? ServiceShuffleMode::All : ServiceShuffleMode::None));
}

// Unlike shuffle(), which sends a failure to reportUnhandled, this returns the handler's future
// and leaves a failure to the caller.
QFuture<void> PageManager::setShuffleMode(ServiceShuffleMode mode)
{
    // Group is never sent by the app; the flag follows "all" alone.
    assignAndNotify(this, isShuffleModeEnabledNotifier, mode == ServiceShuffleMode::All, &PageManager::isShuffleModeEnabledChanged);
    return _audioHandler.setShuffleMode(mode);
}

QFuture<void> PageManager::stop()
{
    // Each step waits for the one before; unwrap() makes the last one wait for the seek itself and
    // not just for its start. If the stop or the seek fails, the song is not cleared and the
    // failure reaches the returned future.
    return _audioHandler.stop()
        .then(this, [this] { return _audioHandler.seek(0ms); })
        .unwrap()
        .then(this, [this] { assignAndNotify(this, currentSongNotifier, std::nullopt, &PageManager::currentSongChanged); });
}

QFuture<void> PageManager::loadPlaylistAndSet(const QVariantList &entries, int index)
{
    // A newer list supersedes the one before, and stops its conversion.
    _conversion.request_stop();
    // A stop source that was asked to stop stays that way, so the new list needs a fresh one; its
    // token would otherwise be stopped from the start.
    _conversion = {};
    QList<TrackItem> items;
    try {
        // A long list would keep the tap waiting for 100,000 conversions: the
        // tapped entry starts alone, and the whole list takes its place
        // around it once a pool thread has converted it.
        items = entries.size() > kConvertedAtOnce && index >= 0 && index < entries.size()
            ? QList<TrackItem>{toTrackItem(entries.at(index).toMap())}
            : toTrackItems(entries);
    } catch (const std::invalid_argument &e) {
        // The handler has not been called yet, so its queue is untouched by a malformed entry. For
        // a long list only the tapped entry is checked here; the others are checked on the pool
        // thread.
        return failedWith(std::make_exception_ptr(e));
    }
    if (items.size() == entries.size())
        return _audioHandler.setNewPlaylist(items, index);
    // The handler takes the tapped entry at once (its load runs on its own);
    // the whole list follows it, whether that load succeeds or not, so that
    // a failed entry can still be skipped.
    QFuture<void> started = _audioHandler.setNewPlaylist(items, 0);
    // The tapped entry went in alone at index 0; `index` is its place in the whole list and is
    // needed again when the rest is put around it.
    _convertAround(entries, index, _conversion.get_token());
    return started;
}

QFuture<void> PageManager::loadTappedAndSet(const QVariantMap &tapped, QFuture<PlayRows> whole)
{
    _conversion.request_stop();
    _conversion = {};
    QList<TrackItem> items;
    try {
        items = {toTrackItem(tapped)};
    } catch (const std::invalid_argument &e) {
        return failedWith(std::make_exception_ptr(e));
    }
    QFuture<void> started = _audioHandler.setNewPlaylist(items, 0);
    _placeAround(std::move(whole), _conversion.get_token());
    return started;
}

void PageManager::_convertAround(QVariantList entries, int index, std::stop_token stop)
{
    _placeAround(onPool([entries = std::move(entries), index, stop]() mutable {
                     PlayRows made{toTrackRows(entries, stop), index};
                     entries = {};   // let go here (when it is the last holder), before the pages are given back below
                     return made;
                 }),
                 stop);
}

void PageManager::_placeAround(QFuture<PlayRows> whole, std::stop_token stop)
{
    reportUnhandled(whole.then(this, [this, stop](const PlayRows &made) {
        // Else a newer list came meanwhile; a list with no rows is one whose
        // build a newer tap stopped (the tapped entry is always in it).
        if (stop.stop_requested() || !made.rows || made.rows->size() == 0)
            return completed();
        return _audioHandler.setQueueAround(made.rows, made.index);
    }).unwrap().then(this, [this, stop](QFuture<void> placed) {
        // What was made on the way (PlayEntry maps and the tracks made from
        // them, 100,000 parsed addresses while checking them) is gone by
        // now, scattered between blocks still in use: give its pages back,
        // or the process keeps the tap's peak (over 100 MB at 100,000
        // entries converted) for good. A superseded list leaves it to the
        // newer one: quick taps trim once.
        if (!stop.stop_requested())
            QThreadPool::globalInstance()->start([] { releaseFreedMemory(); });
        ++_conversionsEnded;
        placed.waitForFinished();   // settled already; rethrows its failure
    }));
}

void PageManager::dispose()
{
    reportUnhandled(_audioHandler.customAction(QStringLiteral("dispose")));
}

// The FromUi forms return nothing, so a failure is published as text with `what` in front; the
// plain forms leave it to their caller.
void PageManager::playFromUi() { reportFailure(play(), QStringLiteral("Cannot play")); }
void PageManager::pauseFromUi() { reportFailure(pause(), QStringLiteral("Cannot pause")); }
void PageManager::seekFromUi(qint64 positionMs)
{
    reportFailure(seek(std::chrono::milliseconds(positionMs)), QStringLiteral("Cannot seek"));
}
void PageManager::previousFromUi() { reportFailure(previous(), QStringLiteral("Cannot go to the previous message")); }
void PageManager::nextFromUi() { reportFailure(next(), QStringLiteral("Cannot go to the next message")); }
void PageManager::stopFromUi() { reportFailure(stop(), QStringLiteral("Cannot stop")); }

void PageManager::reportFailure(QFuture<void> command, const QString &what)
{
    command.onFailed(this, [this, what](const std::exception &e) {
        // The comparison is with the exact text, so it must stay equal to the player's wording.
        // Such a failure is only logged, since a newer load has taken over.
        const QString message = QString::fromUtf8(e.what());
        if (message == QLatin1String("Loading interrupted"))
            qCDebug(lcAudio).noquote() << what << "(superseded):" << message;
        else if (const auto *player = dynamic_cast<const PlayerError *>(&e))
            _audioHandler.publishFailure(what + QStringLiteral(": ") + message, player->shown());
        else
            _audioHandler.publishFailure(what + QStringLiteral(": ") + message);
    });
}

// ---- conversions ------------------------------------------------------------

namespace {

QString requiredText(const QVariantMap &entry, const char *key)
{
    // An absent or null value passes as an empty text; only a value of another type is refused, so
    // the number 7 under "id" throws.
    const QVariant v = entry.value(QLatin1String(key));
    if (!v.isValid() || v.isNull())
        return QString();
    if (v.metaType().id() != QMetaType::QString)
        throw std::invalid_argument(std::string("PlayEntry \"") + key + "\" is not text");
    return v.toString();
}

// An absent value is shown as nothing, never as the word "null".
QString textForm(const QVariant &v)
{
    // Other types are converted and not refused: the number 12 becomes "12".
    return v.isValid() && !v.isNull() ? v.toString() : QString();
}

} // namespace

QList<TrackItem> PageManager::toTrackItems(const QVariantList &entries)
{
    QList<TrackItem> items;
    items.reserve(entries.size());
    for (const QVariant &entry : entries)
        items << toTrackItem(entry.toMap());
    return items;
}

TrackRowsPtr PageManager::toTrackRows(const QVariantList &entries, std::stop_token stop)
{
    auto rows = std::make_shared<PackedTrackRows>();
    rows->reserve(entries.size());
    for (const QVariant &entry : entries) {
        if (stop.stop_requested())
            return std::make_shared<PackedTrackRows>();
        rows->append(toTrackItem(entry.toMap()));
    }
    rows->squeeze();
    return rows;
}

TrackItem PageManager::toTrackItem(const QVariantMap &entry)
{
    TrackItem item;
    item.id = requiredText(entry, "id");
    item.album = requiredText(entry, "album");
    item.title = requiredText(entry, "title");
    item.artist = textForm(entry.value(QStringLiteral("artist")));
    item.artUri = toArtUri(textForm(entry.value(QStringLiteral("artUri"))));
    item.playable = true;
    // Keys from static text, shared by every entry rather than made anew for each.
    static const QString keys[] = {QStringLiteral("url"), QStringLiteral("number"), QStringLiteral("attribution"),
                                   QStringLiteral("license")};
    for (const QString &key : keys)
        item.extras.insert(key, entry.value(key));
    return item;
}

QUrl PageManager::toArtUri(const QString &text)
{
    // An empty address is the empty URL without parsing it: a parsed one
    // costs an allocation per entry of a 100,000-entry queue.
    if (text.isEmpty())
        return {};
    // Parsed as a URI parser that mends what it can (a space in a path
    // becomes %20): a catalogue's cover address with a space or a "|" must
    // not stop a whole list from playing. A broken server or port still fails.
    const QUrl uri(text, QUrl::TolerantMode);
    if (!uri.isValid())
        throw std::invalid_argument("PlayEntry \"artUri\" is not a URI: " + text.toStdString());
    return uri;
}

QVariantMap PageManager::trackMap(const TrackItem &item)
{
    auto extra = [&](const char *key) { return textForm(item.extras.value(QLatin1String(key))); };
    // An unknown duration is -1, which keeps it apart from a length of 0; absent texts become
    // empty ones.
    return {{QStringLiteral("id"), item.id},
            {QStringLiteral("title"), item.title},
            {QStringLiteral("album"), item.album.value_or(QString())},
            {QStringLiteral("artist"), item.artist.value_or(QString())},
            {QStringLiteral("artUri"), item.artUri ? item.artUri->toString() : QString()},
            {QStringLiteral("duration"), item.duration ? qint64(item.duration->count()) : qint64(-1)},
            {QStringLiteral("url"), extra("url")},
            {QStringLiteral("number"), extra("number")},
            {QStringLiteral("attribution"), extra("attribution")},
            {QStringLiteral("license"), extra("license")}};
}

void PageManager::showRequested(const QVariantMap &entry)
{
    try {
        _requested = toTrackItem(entry);
    } catch (const std::invalid_argument &) {
        _requested.reset();   // the play request itself reports it
    }
    if (_requested) {
        const std::chrono::milliseconds total = _requested->duration.value_or(0ms);
        _setProgress([&](ProgressBarState &p) { p = ProgressBarState{0ms, 0ms, total}; });
    }
    Q_EMIT currentSongChanged();
}

void PageManager::requestSettled(const QString &id)
{
    // A late answer must not clear a newer request: after A and then B were asked for, A's id no
    // longer matches and B stays.
    if (!_requested || _requested->id != id)
        return;
    _requested.reset();
    Q_EMIT currentSongChanged();
}

const TrackItem *PageManager::shownSong() const
{
    // The pointer leads into _requested or the notifier's value, so use it at once and do not keep
    // it across a change of either.
    if (_requested)
        return &*_requested;
    return currentSong() ? &*currentSong() : nullptr;
}

QString PageManager::currentSongLicense() const
{
    const TrackItem *song = shownSong();
    // The same text as for a song with neither value, since the join below adds its space even
    // between two empty parts.
    if (!song)
        return QStringLiteral(" ");
    const QVariantMap &extras = song->extras;
    return textForm(extras.value(QStringLiteral("attribution"))) + u' ' + textForm(extras.value(QStringLiteral("license")));
}

QVariantMap PageManager::currentSongMap() const
{
    const TrackItem *song = shownSong();
    return song ? trackMap(*song) : QVariantMap();
}

PageManagerEnums::Phase PageManager::processingStatePhase() const
{
    // The cast goes by number, so both enums must list their phases in the same order. Only
    // Completed and Error are checked here; the rest have to be kept in step by hand.
    static_assert(int(AudioPhase::Completed) == int(PageManagerEnums::Phase::completed)
                  && int(AudioPhase::Error) == int(PageManagerEnums::Phase::error));
    return PageManagerEnums::Phase(int(processingState()));
}

QVariantList PageManager::playlistList() const
{
    // Builds a ten-key map for every track on each call, so the cost grows with the queue.
    QVariantList list;
    for (const TrackItem &item : *playlist())
        list << trackMap(item);
    return list;
}
