#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>

namespace kalto {

class Model;

// What the welcome window shows and does, read from the Model: the head, the three steps, the
// hidden-icon notice and the foot. It keeps nothing of its own: every property is read again when
// the Model announces a change, so the steps tick themselves off and the texts follow the language.
class WelcomeViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject *model READ modelObject WRITE setModelObject NOTIFY changed)
    Q_PROPERTY(bool ready READ ready NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString body READ body NOTIFY changed)
    Q_PROPERTY(QVariantList steps READ steps NOTIFY changed)
    Q_PROPERTY(bool showHiddenNotice READ showHiddenNotice NOTIFY changed)
    Q_PROPERTY(QString language READ language WRITE setLanguage NOTIFY changed)

  public:
    explicit WelcomeViewModel(QObject *parent = nullptr);

    QObject *modelObject() const;
    void setModelObject(QObject *model);

    bool ready() const;
    QString title() const;
    QString body() const;
    // Each step as {number, done, next, title, detail, buttonKey, buttonKind, buttonEnabled, opacity,
    // action}; the button's text is the current language's text of buttonKey.
    QVariantList steps() const;
    bool showHiddenNotice() const;
    QString language() const;
    void setLanguage(const QString &code);

    // Runs a step's action by its name: "connect", "allowMicrophone", "allowScreen", "relaunch".
    // Any other name does nothing.
    Q_INVOKABLE void act(const QString &action);

  Q_SIGNALS:
    void changed();

  private:
    QPointer<Model> m_model;
};

// Makes WelcomeViewModel known to QML as "import Kalto.Welcome".
void registerWelcomeTypes();

} // namespace kalto
