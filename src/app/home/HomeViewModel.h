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
    Q_PROPERTY(QObject *model READ modelObject WRITE setModelObject NOTIFY modelChanged)
    Q_PROPERTY(QString language READ language NOTIFY languageChanged)
    Q_PROPERTY(QString version READ version WRITE setVersion NOTIFY footerChanged)
    // The header, the banner and the footer.
    Q_PROPERTY(QVariantMap pill READ pill NOTIFY pillChanged)                     // text, colour, soft
    Q_PROPERTY(bool showRecordNow READ showRecordNow NOTIFY showRecordNowChanged) // no capture runs
    Q_PROPERTY(bool iconHidden READ iconHidden NOTIFY iconHiddenChanged)
    Q_PROPERTY(QString footer READ footer NOTIFY footerChanged)
    // The top card: "live", "next" or "none", with its caption and its content.
    Q_PROPERTY(QString nowKind READ nowKindText NOTIFY nowKindChanged)
    Q_PROPERTY(QString nowTitle READ nowTitle NOTIFY nowKindChanged)
    Q_PROPERTY(QVariantMap live READ live NOTIFY liveChanged)
    Q_PROPERTY(QVariantMap next READ next NOTIFY nextChanged)
    Q_PROPERTY(QVariantList nextFaces READ nextFaces NOTIFY nextFacesChanged)
    // The recordings: the caption's link, unsaved rows, recent rows.
    Q_PROPERTY(QString recentLink READ recentLink NOTIFY recentLinkChanged)
    Q_PROPERTY(QVariantList unsavedRows READ unsavedRows NOTIFY unsavedRowsChanged)
    Q_PROPERTY(QVariantList recentRows READ recentRows NOTIFY recentRowsChanged)
    // The coming meetings and the week.
    Q_PROPERTY(QString comingLink READ comingLink NOTIFY comingLinkChanged)
    Q_PROPERTY(QVariantList comingRows READ comingRows NOTIFY comingRowsChanged)
    Q_PROPERTY(QVariantMap week READ week NOTIFY weekChanged)

  public:
    explicit HomeViewModel(QObject *parent = nullptr);

    QObject *modelObject() const;
    void setModelObject(QObject *model);
    // The user's calendar (tests give one; the host's by default).
    void setPlace(home::Place place);
    const home::Place &place() const { return m_place; }

    QString language() const { return m_language; }
    QString version() const { return m_version; }
    void setVersion(const QString &version);

    // Each value is worked out again when the Model announces a change, and announced only when
    // it differs: a list that stays the same keeps its rows (and their hover and faces) as they are.
    QVariantMap pill() const { return m_pill; }
    bool showRecordNow() const { return m_showRecordNow; }
    bool iconHidden() const { return m_iconHidden; }
    QString footer() const { return m_footer; }
    QString nowKindText() const { return m_nowKind; }
    QString nowTitle() const { return m_nowTitle; }
    QVariantMap live() const { return m_live; }
    QVariantMap next() const { return m_next; }
    QVariantList nextFaces() const { return m_nextFaces; }
    QString recentLink() const { return m_recentLink; }
    QVariantList unsavedRows() const { return m_unsavedRows; }
    QVariantList recentRows() const { return m_recentRows; }
    QString comingLink() const { return m_comingLink; }
    QVariantList comingRows() const { return m_comingRows; }
    QVariantMap week() const { return m_week; }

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
    void modelChanged();
    void languageChanged(); // the window rebuilds every view
    void pillChanged();
    void showRecordNowChanged();
    void iconHiddenChanged();
    void footerChanged();
    void nowKindChanged();
    void liveChanged();
    void nextChanged();
    void nextFacesChanged();
    void recentLinkChanged();
    void unsavedRowsChanged();
    void recentRowsChanged();
    void comingLinkChanged();
    void comingRowsChanged();
    void weekChanged();

  private:
    void refresh();
    template <typename T> void update(T &field, T value, void (HomeViewModel::*notice)()) {
        if (field == value)
            return;
        field = std::move(value);
        Q_EMIT(this->*notice)();
    }

    QPointer<Model> m_model;
    home::Place m_place;
    QString m_version;
    QString m_language;
    QVariantMap m_pill;
    bool m_showRecordNow = false;
    bool m_iconHidden = false;
    QString m_footer;
    QString m_nowKind;
    QString m_nowTitle;
    QVariantMap m_live;
    QVariantMap m_next;
    QVariantList m_nextFaces;
    QString m_recentLink;
    QVariantList m_unsavedRows;
    QVariantList m_recentRows;
    QString m_comingLink;
    QVariantList m_comingRows;
    QVariantMap m_week;
};

// Makes HomeViewModel known to QML as "import Kalto.Home". Safe to call more than once.
void registerHomeTypes();

} // namespace kalto
