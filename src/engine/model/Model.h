#pragma once

#include <QObject>
#include <QStringList>
#include <QThread>
#include <QTimeZone>
#include <QUrl>
#include <QVariant>

// moc reads only the declarations below; the library headers are left to the compiler.
#ifndef Q_MOC_RUN
#include "core/base/Date.h"
#include "core/calls/CallRules.h"
#include "core/meetings/Meetings.h"
#include "core/recordings/Recording.h"
#include "core/recordings/RecordingStore.h"
#include "core/service/Me.h"
#include "engine/calls/ICallWatcher.h"
#include "engine/calls/ITargeting.h"
#include "engine/capture/ICapture.h"
#include "engine/capture/IScreenAccess.h"
#include "engine/model/IRecorderAPI.h"
#include "engine/model/Phase.h"
#include "engine/saving/IMediaProbe.h"
#include "engine/saving/Saver.h"
#include "engine/signin/ISignIn.h"
#include "engine/system/IClock.h"
#include "engine/system/IMenuBarProbe.h"
#include "engine/system/IPermissions.h"
#include "engine/system/IUrlOpener.h"
#include "engine/system/Settings.h"
#include <QCoroTask>
#include <QPromise>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>
#endif

namespace kalto {

// Everything outside the Model, handed to it once. The app fills it with the real backends; tests
// with fakes. Every pointer but `settings` must be set.
struct ModelDeps {
    std::shared_ptr<IClock> clock;
    Settings *settings = nullptr; // the user defaults (the app's store when none); outlives the Model
    // Makes the account store for the service's base address (the Model decides the address).
    std::function<std::shared_ptr<ISignIn>(const QUrl &apiBase)> makeSignIn;
    std::shared_ptr<IRecorderAPIFactory> api;
    std::shared_ptr<ICallWatcher> watcher; // made with a fresh call watch, not started
    std::shared_ptr<IBrowserTabs> browserTabs;
    std::shared_ptr<ICaptureFactory> captures;
    std::shared_ptr<ITargeting> targeting;
    std::shared_ptr<IScreenAccess> screenAccess;
    std::shared_ptr<IPermissions> permissions;
    std::shared_ptr<IUrlOpener> urls;
    std::shared_ptr<IMenuBarProbe> menuBar;
    std::shared_ptr<IMediaProbe> media;
    Saver::Put upload; // the video uploads; Upload::put when empty

    QString recordingsFolder = RecordingStore::defaultFolder();
    // Where the screen check films: a folder only this user can enter (the screen check's own
    // choice when empty), never the shared temporary folder.
    QString checkFolder;
    QStringList arguments;                        // the process's command line
    QTimeZone zone = QTimeZone::systemTimeZone(); // the user's calendar
    QUrl defaultApiBase = defaultServiceBase();   // the build's service address

    static QUrl defaultServiceBase();
};

// The app's single state object. Lives on the main thread and takes no locks: every operation runs
// there, every task it starts resumes there, and after each wait it looks again at what may have
// changed meanwhile. Each observable field is a property whose notice is emitted on every write
// (also when the value is unchanged), followed by changed().
class Model : public QObject {
    Q_OBJECT

    Q_PROPERTY(kalto::PhaseView phase READ phaseView NOTIFY phaseChanged)
    Q_PROPERTY(bool signedIn READ signedIn NOTIFY signedInChanged)
    Q_PROPERTY(bool connecting READ connecting NOTIFY connectingChanged)
    Q_PROPERTY(QVariantList accounts READ accountsView NOTIFY accountsChanged)
    Q_PROPERTY(QString activeId READ activeIdView NOTIFY activeIdChanged)
    Q_PROPERTY(QVariantList recordings READ recordingsView NOTIFY recordingsChanged)
    Q_PROPERTY(bool micAllowed READ micAllowed NOTIFY micAllowedChanged)
    Q_PROPERTY(bool screenAllowed READ screenAllowed NOTIFY screenAllowedChanged)
    Q_PROPERTY(double now READ nowView NOTIFY nowChanged)
    Q_PROPERTY(bool autoRecord READ autoRecord WRITE setAutoRecord NOTIFY autoRecordChanged)
    Q_PROPERTY(bool recordScreen READ recordScreen WRITE setRecordScreen NOTIFY recordScreenChanged)
    Q_PROPERTY(bool openAtLogin READ openAtLogin WRITE setOpenAtLogin NOTIFY openAtLoginChanged)
    Q_PROPERTY(bool iconHidden READ iconHidden NOTIFY iconHiddenChanged)
    Q_PROPERTY(QVariant noRoomFor READ noRoomForView NOTIFY noRoomForChanged)
    Q_PROPERTY(QString language READ language WRITE setLanguage NOTIFY languageChanged)
    Q_PROPERTY(QVariant next READ nextView NOTIFY nextChanged)
    Q_PROPERTY(QVariant upcoming READ upcomingView NOTIFY upcomingChanged)
    Q_PROPERTY(QVariantMap notes READ notesView NOTIFY notesChanged)
    Q_PROPERTY(QStringList skipped READ skippedView NOTIFY skippedChanged)
    Q_PROPERTY(bool screenChecked READ screenChecked NOTIFY screenCheckedChanged)
    Q_PROPERTY(bool checkingScreen READ checkingScreen NOTIFY checkingScreenChanged)
    Q_PROPERTY(bool screenAsked READ screenAsked NOTIFY screenAskedChanged)
    // Derived values.
    Q_PROPERTY(bool ready READ ready NOTIFY readyChanged)
    Q_PROPERTY(QVariantList unsaved READ unsavedView NOTIFY unsavedChanged)
    Q_PROPERTY(QVariantList recent READ recentView NOTIFY recentChanged)
    Q_PROPERTY(QVariant me READ meView NOTIFY meChanged)
    Q_PROPERTY(QVariant barLabel READ barLabelView NOTIFY barLabelChanged)
    Q_PROPERTY(bool barShowsTitle READ barShowsTitle NOTIFY barShowsTitleChanged)

  public:
    using Connection = ISignIn::Connection;

    // The menu bar had no room for this meeting's title.
    struct NoRoom {
        QString key; // the meeting key
        int times = 0;
        Date at;
        bool operator==(const NoRoom &) const = default;
    };

    // Reads the settings and makes the account store and the recordings store. Starts nothing.
    explicit Model(ModelDeps deps, QObject *parent = nullptr);
    ~Model() override;

    // ---- callbacks (bound by the shell; called synchronously on the main thread, only when set)
    std::function<void()> onShowWelcome;
    std::function<void()> onShowSettings;
    std::function<void()> onShowHome;
    std::function<void(bool)> onIconHidden;
    std::function<void(const Phase &)> onPhase;
    // Asks the app to quit through its normal path (which lets a running capture finish first).
    std::function<void()> onQuit;

    // ---- start-up and quit
    // Starts the model: permissions, stored recordings, login item, call watching, the clock and the
    // start-up task. Called once.
    void launch();
    // Hands a sample phase to onPhase for "--preview-bar": "asking", "recording", "saving", "saved",
    // "failed". The Model's own phase does not change.
    Q_INVOKABLE void preview(const QString &name);
    // Ends a running capture when the app quits and keeps a recording of 10 s or more for the next launch.
    QCoro::Task<void> finishForQuit();
    // Writes the saved marks the disk refused when the service confirmed their saves, each as soon
    // as the disk takes it: every clock tick while one waits, and every way out of the app.
    void writeSavedMarks();

    // ---- the clock
    // One second of the clock: now, deferred calls, the tray room, the 8-hour limit, the capture's
    // aim and the service polls.
    void tickClock();
    // How many characters of the meeting's title the tray label may use: 24, 12 or 0.
    int barTitleLength(const NextMeeting &meeting) const;
    // Whether the tray label includes the next meeting's title.
    bool barShowsTitle() const;
    // The screen configuration changed: forget the lack of room.
    void screensChanged();
    // The meeting key of the room state: the title, "|", the start in seconds with a fraction.
    static QString meetingKey(const NextMeeting &meeting);

    // ---- accounts, meetings and links
    std::shared_ptr<IRecorderAPI> api(const std::optional<QString> &accountId) const;
    QCoro::Task<void> reloadAccounts();
    QCoro::Task<void> refreshNext();
    QCoro::Task<void> refreshUpcoming();
    void previewUpcoming();
    QCoro::Task<void> refreshTitles();
    Q_INVOKABLE void refreshHome();
    Q_INVOKABLE void connect();
    Q_INVOKABLE void switchTo(const QString &accountId);
    Q_INVOKABLE void disconnect(const QString &accountId);
    Q_INVOKABLE void open(const QString &meetingId);
    Q_INVOKABLE void openMeetings();
    void openInKalto(const NextMeeting &meeting);
    Q_INVOKABLE void openSchedule();
    void setSkipped(const NextMeeting &meeting, bool skip);

    // ---- permissions and the screen check
    void refreshPermissions();
    void openAtLoginOnce();
    // Whether the app's own login item is enabled (any other state reads false).
    bool openAtLogin() const;
    // Registers or unregisters the login item, then announces the change.
    void setOpenAtLogin(bool on);
    QCoro::Task<void> checkScreen();
    // Asks for the microphone where the system can still ask, else opens its settings pane; the
    // answer refreshes the permissions and shows the welcome window again.
    Q_INVOKABLE void allowMicrophone();
    // Reopens the screen gate, then runs the screen check when the screen may be read, else asks
    // for it (opening its pane when refused) and remembers that it was asked.
    Q_INVOKABLE void allowScreen();
    // Opens a privacy settings pane: "Privacy_Microphone" or "Privacy_ScreenCapture".
    Q_INVOKABLE void openSettings(const QString &pane);
    // Starts the app again once this process has ended, then asks this one to quit.
    Q_INVOKABLE void relaunch();

    // ---- calls and saving
    // The placeholder call of a manual recording: app other, no link, sure, owner app(other).
    static Call noCall();
    void handle(const CallEvent &event);
    void startIfDue();
    // Records the watched call, else the call page shown in a browser, else a manual call.
    Q_INVOKABLE void recordNow();
    // Dismisses the question or the saved notice; a recording or a deferred call goes on.
    Q_INVOKABLE void notNow();
    void stopAndSave(const QString &reason);
    // Ends the capture and deletes the recording, record first and video once the capture ended.
    Q_INVOKABLE void discard();
    // Opens the meeting's link (remembered as the call's link for 600 s), else its page on the service.
    void join(const NextMeeting &meeting);
    // Saves a stopped recording to the service and shows how it went. A recording already being
    // saved is left to that save.
    QCoro::Task<void> save(Recording recording);
    // Saves the stored recording with this id again (nothing when the store does not know it, or
    // while it is being saved).
    Q_INVOKABLE void retry(const QString &id);
    // Saves, one after the other, the recordings an earlier run left unsaved.
    QCoro::Task<void> saveLeftovers();

    // ---- state
    const Phase &phase() const { return phase_; }
    bool signedIn() const { return signedIn_; }
    bool connecting() const { return connecting_; }
    const std::vector<Connection> &accounts() const { return accounts_; }
    const std::optional<QString> &activeId() const { return activeId_; }
    const std::vector<Recording> &recordings() const { return recordings_; }
    bool micAllowed() const { return micAllowed_; }
    bool screenAllowed() const { return screenAllowed_; }
    Date now() const { return now_; }
    bool autoRecord() const { return autoRecord_; }
    void setAutoRecord(bool on);
    bool recordScreen() const { return recordScreen_; }
    void setRecordScreen(bool on);
    bool iconHidden() const { return iconHidden_; }
    const std::optional<NoRoom> &noRoomFor() const { return noRoomFor_; }
    const QString &language() const { return language_; }
    void setLanguage(const QString &code);
    const std::optional<NextMeeting> &next() const { return next_; }
    const std::optional<std::vector<UpcomingMeeting>> &upcoming() const { return upcoming_; }
    const std::map<QString, MeetingNotes> &notes() const { return notes_; }
    const std::set<QString> &skipped() const { return skipped_; }
    bool screenChecked() const { return screenChecked_; }
    bool checkingScreen() const { return checkingScreen_; }
    bool screenAsked() const { return screenAsked_; }

    bool ready() const;
    std::vector<Recording> unsaved() const;
    std::vector<Recording> recent() const;
    std::optional<Me> me() const;
    std::optional<QString> barLabel() const;

    // Plain fields.
    int ticks() const { return ticks_; }
    int noRoomChecks() const { return noRoomChecks_; }
    int connectRun() const { return connectRun_; }
    bool capturing() const { return capture_ != nullptr; }
    // A stop or a discard still ending its capture (quitting waits for it).
    bool ending() const { return !endingIds_.empty(); }
    // A save of a recording runs now.
    bool saveRunning() const { return !savingIds_.empty(); }
    // The recordings whose save is under way.
    const std::set<QString> &savingIds() const { return savingIds_; }
    const std::optional<Recording> &recording() const { return recording_; }
    const std::optional<Call> &recordingCall() const { return recordingCall_; }
    // A call kept until its meeting starts.
    struct Waiting {
        Call call;
        Date until;
    };
    const std::optional<Waiting> &waiting() const { return waiting_; }
    // The meeting link last opened from the app, and when.
    struct Joined {
        QUrl url;
        Date at;
    };
    const std::optional<Joined> &joined() const { return joined_; }
    ISignIn &signIn() const { return *signIn_; }
    RecordingStore &store() const { return *store_; }
    const QUrl &apiBase() const { return apiBase_; }
    // The one place that writes the phase. `announce` false is for progress updates, which replace
    // the phase without calling onPhase.
    void setPhase(const Phase &phase, bool announce = true);

    // ---- views for the interface
    PhaseView phaseView() const { return PhaseView(phase_); }
    QVariantList accountsView() const;
    QString activeIdView() const { return activeId_.value_or(QString()); }
    QVariantList recordingsView() const;
    double nowView() const { return now_.ms; }
    QVariant noRoomForView() const;
    QVariant nextView() const;
    QVariant upcomingView() const;
    QVariantMap notesView() const;
    QStringList skippedView() const;
    QVariantList unsavedView() const;
    QVariantList recentView() const;
    QVariant meView() const;
    QVariant barLabelView() const;

  Q_SIGNALS:
    void phaseChanged();
    void signedInChanged();
    void connectingChanged();
    void accountsChanged();
    void activeIdChanged();
    void recordingsChanged();
    void micAllowedChanged();
    void screenAllowedChanged();
    void nowChanged();
    void autoRecordChanged();
    void recordScreenChanged();
    void openAtLoginChanged();
    void iconHiddenChanged();
    void noRoomForChanged();
    void languageChanged();
    void nextChanged();
    void upcomingChanged();
    void notesChanged();
    void skippedChanged();
    void screenCheckedChanged();
    void checkingScreenChanged();
    void screenAskedChanged();
    void readyChanged();
    void unsavedChanged();
    void recentChanged();
    void meChanged();
    void barLabelChanged();
    void barShowsTitleChanged();
    // After every write of an observable field.
    void changed();
    // Once, when the start-up has read the accounts (a keyring that does not answer delays it).
    void accountsKnown();

  private:
    friend class ModelHarness;
    using Notice = void (Model::*)();

    // Whether the Model still exists, for tasks that resume after a wait.
    class Alive {
      public:
        explicit Alive(const std::shared_ptr<int> &life) : life_(life) {}
        explicit operator bool() const { return !life_.expired(); }

      private:
        std::weak_ptr<int> life_;
    };
    Alive alive() const { return Alive(life_); }
    // Every operation runs on the Model's thread (checked in debug builds).
    void onMainThread() const { Q_ASSERT(QThread::currentThread() == thread()); }

    // Writes an observable field and announces it, its derived values, then changed().
    template <typename T, typename V>
    void write(T &field, V &&value, Notice notice, std::initializer_list<Notice> derived = {}) {
        field = std::forward<V>(value);
        Q_EMIT(this->*notice)();
        for (Notice d : derived)
            Q_EMIT(this->*d)();
        Q_EMIT changed();
    }

    void setSignedIn(bool value);
    void setConnecting(bool value);
    void setAccounts(std::vector<Connection> value);
    void setActiveId(std::optional<QString> value);
    void setRecordings(std::vector<Recording> value);
    void setMicAllowed(bool value);
    void setScreenAllowed(bool value);
    void setNow(Date value);
    void setIconHidden(bool value);
    void setNoRoomFor(std::optional<NoRoom> value);
    void setNext(std::optional<NextMeeting> value);
    void setUpcoming(std::optional<std::vector<UpcomingMeeting>> value);
    void setNotes(std::map<QString, MeetingNotes> value);
    void setSkippedKeys(std::set<QString> value);
    void setScreenChecked(bool value);
    void setCheckingScreen(bool value);
    void setScreenAsked(bool value);
    QCoro::Task<void> allowMicrophoneTask();
    QCoro::Task<void> askScreenTask();

    // Runs a task that nobody awaits; what it throws is logged, never lost.
    static void spawn(QCoro::Task<void> task, const QString &what);
    QCoro::Task<void> startUp();
    // Reads the accounts, again and again while the account store cannot answer (its keyring is
    // locked and nobody has unlocked it yet); false when the Model went meanwhile.
    QCoro::Task<bool> accountsAtStartUp();
    // Shorter recordings are microphone tests: a stop, a quit or the leftover pass drops them.
    static constexpr double shortestKeptSec = 10.0;
    // Ends the capture and keeps a recording of 10 s or more, status failed, for the next save.
    QCoro::Task<void> keepForLater();
    // What this run learnt of its recordings that their records may lack, the store having refused a
    // write (a full disk): the length and turns each capture ended with, each recording's registration
    // as its saves left it (the one a save made, or none once given up), and the registrations the
    // service confirmed whose saved mark the store has not taken yet. Shared with the saves, which may
    // outlive the Model.
    struct ThisRun {
        std::map<QString, ICapture::Result> ended;
        std::map<QString, std::optional<Begun>> registered;
        std::map<QString, Begun> confirmed;
    };
    // The service client of one save of one recording, which uses what this run learnt.
    class SaveClient;
    // Stores what a capture ended with (its length and turns) on its record, status failed until a
    // save succeeds; this run keeps it whatever the store did.
    void storeEnded(const QString &id, const ICapture::Result &ended);
    // The recording with the length and turns its capture ended with in this run, if it did.
    Recording completed(Recording recording) const;
    // The stored recordings as this run knows them, whatever their records say: those whose capture
    // ended in this run with their length and turns (unsaved until saved), those the service
    // confirmed in this run as saved. Their saved marks are written again first (writeSavedMarks()),
    // for the store to take when it can.
    std::vector<Recording> storedRecordings(std::vector<QString> *unreadable = nullptr);
    // The duration of a recording's video file (none inside: unreadable), or none when the probe gave
    // no answer at all (it was stopped, as at the app's end).
    static QCoro::Task<std::optional<std::optional<double>>> measure(std::shared_ptr<IMediaProbe> media,
                                                                     QString path);
    // save(), giving the phase it showed (none when a capture kept its own, or it did not run).
    QCoro::Task<std::optional<Phase>> saveShown(Recording recording);
    // The account a recording goes to: its own connection, else one signed in again with the same
    // app and email; a recording without connection goes to the active account.
    std::optional<QString> accountFor(const Recording &recording) const;
    // Sets an outcome of saving unless a capture runs (its recording phase stays).
    bool showSaving(const Phase &phase, bool announce = true);
    QCoro::Task<void> hideSavedTask(int run);
    // Recordings whose capture is ending (a stop or a discard): quit waits for them, and nothing
    // else saves or deletes them meanwhile.
    void endingStarted(const QString &id) { endingIds_.insert(id); }
    void endingFinished(const QString &id);
    // Whether a save or the leftover pass must leave the recording to another task.
    bool busy(const QString &id) const { return savingIds_.count(id) > 0 || endingIds_.count(id) > 0; }
    QCoro::Task<void> stopTask(std::shared_ptr<ICapture> capture, Recording recording);
    QCoro::Task<void> discardTask(std::shared_ptr<ICapture> capture, Recording recording);
    QCoro::Task<void> startTask(std::shared_ptr<ICapture> capture, Call call, QString id);
    QCoro::Task<void> askTask(Call call, std::set<QString> hosts);
    QCoro::Task<void> recordPageTask();
    std::optional<QUrl> linkOf(const Call &call) const;
    bool skippedNow(const Call &call) const;
    // Asks about a call on a meeting the user chose not to record; false when it is not skipped.
    bool askIfSkipped(const Call &call);
    void startWhenDue(const Call &call);
    void askUnlessKalto(const Call &call);
    void decide(const Call &call); // a sure call found with no recording: skip, defer or ask
    void start(const Call &call);
    void onBroken(const std::weak_ptr<ICapture> &from, CaptureBreak why);
    void askAbout(const Call &call);
    QCoro::Task<void> refreshAll();
    // One connect() run; `connecting` is cleared at its end, whichever way it ends (or as soon as its
    // sign-in failed), when it is the newest run.
    QCoro::Task<void> connectRunTask(int run);
    // The sign-in of a new account, its profile, and the accounts read again; gives the new
    // account's id, none when the sign-in failed. A failed sign-in of the newest run clears
    // `connecting` before the accounts are read again. Throws when the accounts cannot be read.
    QCoro::Task<std::optional<QString>> connectAccount(int run);
    QCoro::Task<void> switchTask(QString accountId);
    QCoro::Task<void> disconnectTask(QString accountId);
    static QCoro::Task<void> follow(std::shared_ptr<ITargeting> targeting, Call call,
                                    std::shared_ptr<ICapture> capture);
    // Forgets the active account's meetings, then fetches them for the account now active.
    QCoro::Task<void> afterAccountChange();
    std::optional<Me> profileOf(const QString &accountId) const;

    ModelDeps deps_;
    std::shared_ptr<int> life_ = std::make_shared<int>(0);

    // Observable fields.
    Phase phase_ = Phase::idle();
    bool signedIn_ = false;
    bool connecting_ = false;
    std::vector<Connection> accounts_;
    std::optional<QString> activeId_;
    std::vector<Recording> recordings_;
    bool micAllowed_ = false;
    bool screenAllowed_ = false;
    Date now_;
    bool autoRecord_ = true;
    bool recordScreen_ = true;
    bool iconHidden_ = false;
    std::optional<NoRoom> noRoomFor_;
    QString language_;
    std::optional<NextMeeting> next_;
    std::optional<std::vector<UpcomingMeeting>> upcoming_;
    std::map<QString, MeetingNotes> notes_;
    std::set<QString> skipped_;
    bool screenChecked_ = false;
    bool checkingScreen_ = false;
    bool screenAsked_ = false;

    // Plain fields.
    QUrl apiBase_;
    std::shared_ptr<ISignIn> signIn_;
    std::shared_ptr<RecordingStore> store_; // shared with saves that may outlive the Model
    int noRoomChecks_ = 0;
    std::shared_ptr<ICapture> capture_;
    std::optional<Recording> recording_;
    std::optional<Call> recordingCall_;
    std::optional<Waiting> waiting_;
    std::optional<Joined> joined_;
    std::optional<Call> askChecking_; // the call whose service-page check is under way
    bool lookingForPage_ = false;     // a record request looks for a browser's call page
    int ticks_ = 0;
    int connectRun_ = 0;
    int nextRuns_ = 0; // refreshNext() runs in flight
    std::set<QString> savingIds_;
    int hideRun_ = 0;             // the hideSaved wait that may act; notNow() and a newer one move it on
    std::set<QString> endingIds_; // recordings whose capture is ending (stop, discard)
    std::vector<std::shared_ptr<QPromise<void>>> endingWaiters_;
    std::shared_ptr<ThisRun> thisRun_ = std::make_shared<ThisRun>();
    bool launched_ = false;
};

} // namespace kalto
