#pragma once

#include "audio_helpers/page_manager.h"   // PlayRequest
#include "common/observable.h"
#include "view/catalogue_screen.h"

#include <QSet>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <stop_token>
#include <vector>

// ECMAScript's encodeURI, except that a valid %XX escape is kept as it is
// (catalogue URLs may come encoded already): every other character but ASCII
// letters, digits and !#$&'()*+,-./:;=?@_~ becomes %XX for each byte of its
// UTF-8 form.
[[nodiscard]] QString encodeUri(const QString &text);

// Whether a media URL may be handed to the player: a valid http or https
// address with a server (libmpv would open file: and data: URLs and bare
// paths too).
[[nodiscard]] bool isPlayableUrl(const QString &url);

// The row's second line: "number speaker attribution", or "speaker
// attribution" when the number is empty; absent parts read as empty.
[[nodiscard]] QString subtitleOf(const MessageRow &row);

// The audio catalogue: every audio message of the store, narrowed by speaker
// and by year, with the message the player holds marked. AudioAll.qml draws
// it; the loading, choosing and redrawing are the shared catalogue's.
class AudioAll : public MessageCatalogue
{
    Q_OBJECT
    QML_NAMED_ELEMENT(AudioAllState)
    // The id of the player's current item, as the page manager holds it;
    // empty when it holds none or that item failed to play.
    Q_PROPERTY(QString currentSongId READ currentSongId NOTIFY currentSongIdChanged)

public:
    enum Role { TitleRole = Qt::UserRole + 1, SubtitleRole, ThumbnailRole, IsCurrentRole };

    // Starts the first load without waiting for it.
    explicit AudioAll(QObject *parent = nullptr);

    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    [[nodiscard]] const QString &currentSongId() const { return _currentSongId.value(); }

    // Reads the table again; the rows and choices show when it is done.
    Q_INVOKABLE void _fetchAudios() { reload(); }
    // Downloads the audio list again and reloads; returns at once.
    Q_INVOKABLE void _livestreamDown() { refresh(); }

    // The play request for a tap on the shown row at `position`: every shown
    // row with an http or https url, with the index moved to the tapped row's
    // place among them; none when the tapped row has no such url. A row left
    // out for its url is printed, once per row.
    [[nodiscard]] std::optional<PlayRequest> playRequest(int position) const;
    // A tap on a shown row: opens the now-playing screen and hands the shown
    // list to the debounced play request. A row without a url opens nothing.
    Q_INVOKABLE void tap(int position);
    // Lists up to this long build their play request in the tap itself;
    // longer ones on a pool thread, while the tapped entry starts alone.
    static constexpr qsizetype kRequestBuiltAtOnce = 2000;

Q_SIGNALS:
    void currentSongIdChanged();

private:
    void _setCurrentSongId(const QString &id);
    // The ids of rows without a title that the list has drawn (as "error").
    [[nodiscard]] QSet<qint64> drawnUntitled() const;
    // Prints each row left out of a play request for its url, once per row.
    void _reportLeftOut(const std::vector<MessageRow> &rows) const;

    Observable<QString> _currentSongId{QString()};
    mutable QSet<qint64> _reportedUrls;   // rows already printed for their url
    mutable QSet<qint64> _drawnUntitled;
    mutable MessageRows _untitledOf;      // the rows _drawnUntitled is about
    std::stop_source _tap;                // the latest tap's long-list build
};
