#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

// moc reads only the declarations below; the library headers are left to the compiler.
#ifndef Q_MOC_RUN
#include "app/home/HomeTexts.h"
#endif

namespace kalto {

class Model;

// What the home window shows, read from the Model, and the Model operations its buttons call. It
// keeps nothing of its own: every property is worked out again when the Model announces a change,
// and every text is in the in-app language.
class HomeViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject *model READ modelObject WRITE setModelObject NOTIFY changed)
    Q_PROPERTY(QString language READ language NOTIFY languageChanged)
    Q_PROPERTY(QString version READ version WRITE setVersion NOTIFY changed)
    // The header, the banner and the footer.
    Q_PROPERTY(QVariantMap pill READ pill NOTIFY changed)            // text, colour, soft
    Q_PROPERTY(bool showRecordNow READ showRecordNow NOTIFY changed) // no capture runs
    Q_PROPERTY(bool iconHidden READ iconHidden NOTIFY changed)
    Q_PROPERTY(QString footer READ footer NOTIFY changed)
    // The top card: "live", "next" or "none", with its caption and its content.
    Q_PROPERTY(QString nowKind READ nowKindText NOTIFY changed)
    Q_PROPERTY(QString nowTitle READ nowTitle NOTIFY changed)
    Q_PROPERTY(QVariantMap live READ live NOTIFY changed)
    Q_PROPERTY(QVariantMap next READ next NOTIFY changed)
    // The recordings: the caption's link, unsaved rows, recent rows.
    Q_PROPERTY(QString recentLink READ recentLink NOTIFY changed)
    Q_PROPERTY(QVariantList unsavedRows READ unsavedRows NOTIFY changed)
    Q_PROPERTY(QVariantList recentRows READ recentRows NOTIFY changed)
    // The coming meetings and the week.
    Q_PROPERTY(QString comingLink READ comingLink NOTIFY changed)
    Q_PROPERTY(QVariantList comingRows READ comingRows NOTIFY changed)
    Q_PROPERTY(QVariantMap week READ week NOTIFY changed)

  public:
    explicit HomeViewModel(QObject *parent = nullptr);

    QObject *modelObject() const;
    void setModelObject(QObject *model);
    // The user's calendar (tests give one; the host's by default).
    void setPlace(home::Place place);
    const home::Place &place() const { return m_place; }

    QString language() const;
    QString version() const { return m_version; }
    void setVersion(const QString &version);

    QVariantMap pill() const;
    bool showRecordNow() const;
    bool iconHidden() const;
    QString footer() const;
    QString nowKindText() const;
    QString nowTitle() const;
    QVariantMap live() const;
    QVariantMap next() const;
    QString recentLink() const;
    QVariantList unsavedRows() const;
    QVariantList recentRows() const;
    QString comingLink() const;
    QVariantList comingRows() const;
    QVariantMap week() const;

    // The buttons and rows.
    Q_INVOKABLE void recordNow();
    Q_INVOKABLE void openSettings();
    Q_INVOKABLE void join();
    Q_INVOKABLE void openNext();
    Q_INVOKABLE void toggleSkip();
    Q_INVOKABLE void stopAndSave();
    Q_INVOKABLE void discard();
    Q_INVOKABLE void retry(const QString &recordingId);
    Q_INVOKABLE void openRecent(const QString &recordingId);
    Q_INVOKABLE void openMeetings();
    Q_INVOKABLE void openSchedule();
    Q_INVOKABLE void openComing(const QString &rowId);

  Q_SIGNALS:
    void changed();
    void languageChanged(); // the window rebuilds every view

  private:
    QPointer<Model> m_model;
    home::Place m_place;
    QString m_version;
    QString m_language;
};

// Makes HomeViewModel known to QML as "import Kalto.Home". Safe to call more than once.
void registerHomeTypes();

} // namespace kalto
