#pragma once

#include <QByteArray>
#include <QException>
#include <QString>

// The base of the app's failures: a readable message that survives being
// carried through a QFuture (raise() and clone() keep the concrete type).
template <typename Derived>
class Failure : public QException
{
public:
    explicit Failure(QString message) : _message(std::move(message)), _utf8(_message.toUtf8()) {}
    [[nodiscard]] const char *what() const noexcept override { return _utf8.constData(); }
    [[nodiscard]] const QString &message() const { return _message; }
    void raise() const override { throw static_cast<const Derived &>(*this); }
    [[nodiscard]] QException *clone() const override { return new Derived(static_cast<const Derived &>(*this)); }

private:
    QString _message;
    QByteArray _utf8;
};
