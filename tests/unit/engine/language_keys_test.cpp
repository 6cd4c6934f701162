// Every key the app looks up must have a text in both string tables, and the two tables must hold
// the same keys with texts that take the same values. A French text missing for a new key fails
// here, not in front of a user.

#include "core/service/SaveError.h"
#include "engine/text/Language.h"

#include "support/QtPrint.h"

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>

#include <map>
#include <set>

using namespace kalto;

namespace {

// The source without its comments; string and character literals are kept whole.
QString withoutComments(const QString &source) {
    QString out;
    out.reserve(source.size());
    const qsizetype n = source.size();
    qsizetype i = 0;
    // Tells whether a quote or an R follows part of a name or number. In 1'000 the apostrophe
    // separates digits, and in a name ending in R the letter starts no raw string.
    auto identifierChar = [](QChar c) { return c.isLetterOrNumber() || c == u'_'; };
    while (i < n) {
        const QChar c = source.at(i);
        // A null character stands in after the last one, so the two-character tests below fail
        // there instead of reading past the end.
        const QChar next = i + 1 < n ? source.at(i + 1) : QChar();
        if (c == u'/' && next == u'/') {
            // Stops on the line break without skipping it, so the next round copies it and the
            // following line stays separate.
            while (i < n && source.at(i) != u'\n')
                ++i;
            continue;
        }
        if (c == u'/' && next == u'*') {
            const qsizetype end = source.indexOf(QStringLiteral("*/"), i + 2);
            i = end < 0 ? n : end + 2;
            out.append(u' ');
            continue;
        }
        // C++ raw string: R"delim( ... )delim"
        if (c == u'R' && next == u'"' && (i == 0 || !identifierChar(source.at(i - 1)))) {
            // Without an opening parenthesis this is no raw string: the R is copied as an ordinary
            // character and the quote after it is handled in the next round.
            const qsizetype open = source.indexOf(u'(', i + 2);
            if (open > 0) {
                // The delimiter lies between the quote and the parenthesis. For R"re( it is "re",
                // so the literal ends at )re" and quotes or backslashes inside it mean nothing.
                const QString close = u')' + source.mid(i + 2, open - i - 2) + u'"';
                const qsizetype end = source.indexOf(close, open + 1);
                const qsizetype stop = end < 0 ? n : end + close.size();
                out.append(QStringView(source).mid(i, stop - i));
                i = stop;
                continue;
            }
        }
        // Backticks count as well, for the template strings of JavaScript and QML.
        const bool quote =
            c == u'"' || c == u'`' || (c == u'\'' && (i == 0 || !identifierChar(source.at(i - 1))));
        if (quote) {
            qsizetype j = i + 1;
            while (j < n && source.at(j) != c) {
                // A backslash takes the next character with it, so an escaped quote does not end
                // the literal.
                if (source.at(j) == u'\\')
                    ++j;
                ++j;
            }
            // j can end up past n when the source stops inside a literal, or right after a
            // backslash, hence the cap. Otherwise j is on the closing quote, which is copied too
            // because the patterns in keysIn look for it.
            const qsizetype stop = qMin(n, j + 1);
            out.append(QStringView(source).mid(i, stop - i));
            i = stop;
            continue;
        }
        out.append(c);
        ++i;
    }
    return out;
}

QString unescaped(const QString &literal) {
    QString out;
    for (qsizetype i = 0; i < literal.size(); ++i) {
        const QChar c = literal.at(i);
        // A backslash at the very end has nothing to escape and is kept.
        if (c != u'\\' || i + 1 >= literal.size()) {
            out.append(c);
            continue;
        }
        const QChar e = literal.at(++i);
        if (e == u'n')
            out.append(u'\n');
        else if (e == u't')
            out.append(u'\t');
        else if (e == u'u' && i + 4 < literal.size()) {
            // i is on the u here, with the four hex digits after it. Adding 4 leaves i on the last
            // digit, and the loop's own step moves past it.
            out.append(QChar(literal.mid(i + 1, 4).toUShort(nullptr, 16)));
            i += 4;
        } else
            out.append(e);
    }
    return out;
}

// The keys looked up in one source file with a literal first argument:
//   C++: Language::text("…"), Language::format("…", …), Language::key("…")
//   QML: L.t("…"), L.f("…", […]), L.k("…") (single or double quotes)
// Pattern keys (Language::pattern, L.p) are left out: without an entry the key is the pattern.
std::set<QString> keysIn(const QString &source) {
    // The word boundary keeps MyLanguage::text out, and a call whose argument is a variable has no
    // literal to match. An escaped character counts as part of the literal, so \" inside a key
    // does not cut it short.
    static const QRegularExpression cpp(QStringLiteral(
        R"re(\bLanguage::(?:text|format|key)\s*\(\s*(?:QStringLiteral\s*\(\s*|QLatin1String\s*\(\s*|u8?)?"((?:[^"\\\n]|\\.)*)")re"));
    // The lookbehind refuses a word character or a dot before L, which leaves out XL.t and a.L.t.
    // A double-quoted key lands in group 1 and a single-quoted one in group 2.
    static const QRegularExpression qml(QStringLiteral(
        R"re((?<![\w.])L\.(?:t|f|k)\s*\(\s*(?:"((?:[^"\\\n]|\\.)*)"|'((?:[^'\\\n]|\\.)*)'))re"));
    std::set<QString> keys;
    const QString code = withoutComments(source);
    // Both patterns run over every source, whatever its file type.
    for (const auto *expression : {&cpp, &qml}) {
        auto it = expression->globalMatch(code);
        while (it.hasNext()) {
            const auto match = it.next();
            // A group that took no part in the match is null, while an empty literal is empty but
            // not null, so isNull picks the right group for both.
            const QString literal = match.captured(1).isNull() ? match.captured(2) : match.captured(1);
            keys.insert(unescaped(literal));
        }
    }
    return keys;
}

// Every key looked up in src/ (C++ sources and headers, QML), with the first file using it.
std::map<QString, QString> keysInSources() {
    std::map<QString, QString> keys;
    const QString root = QStringLiteral(KALTO_SOURCE_DIR "/src");
    QDirIterator it(
        root,
        {QStringLiteral("*.cpp"), QStringLiteral("*.h"), QStringLiteral("*.qml"), QStringLiteral("*.js")},
        QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // emplace leaves an existing entry alone, so a key used in several files stays with the
        // first one the iterator reached. The path is stored relative to src/, without the leading
        // slash.
        for (const QString &key : keysIn(QString::fromUtf8(file.readAll())))
            keys.emplace(key, path.mid(root.size() + 1));
    }
    return keys;
}

// The values a text takes: position -> kind ('@' for a text, 'd' for an integer).
std::map<int, char> placeholders(const QString &text) {
    // The %% alternative comes first, so an escaped percent sign is consumed as a pair and "%%@"
    // yields no placeholder. Group 1 is the explicit position, if written, and group 2 the
    // conversion.
    static const QRegularExpression placeholder(
        QStringLiteral(R"re(%(?:%|(?:([1-9][0-9]*)\$)?0?[0-9]*(?:ll|l)?([@diu])))re"));
    std::map<int, char> out;
    int next = 0;
    auto it = placeholder.globalMatch(text);
    while (it.hasNext()) {
        const auto match = it.next();
        if (match.captured(0) == QLatin1String("%%"))
            continue;
        // Written positions count from 1 and are brought down to 0, and they leave the running
        // count alone. "%2$@ as %1$@" thus gives positions 1 and 0, the same map as "%@ %@".
        const int position = match.captured(1).isEmpty() ? next++ : match.captured(1).toInt() - 1;
        // d, i and u count as one kind, whatever their width or length, so a text may use %lld
        // where its key has %d.
        const char kind = match.captured(2) == QLatin1String("@") ? '@' : 'd';
        out[position] = kind;
    }
    return out;
}

// The keys whose text the app needs, beyond those found in the sources: the shell's and the
// engine's keys, and the keys built at run time.
QStringList namedKeys() {
    // An entry is the whole key, placeholders included, and must match the table character for
    // character. A key that the code passes in a variable has to be added here, since the source
    // scan finds literals alone.
    QStringList keys = {
        // next meeting, sign-in, the sign-in page
        "meetingIn %@",
        "meetingStarted",
        "clientName",
        "callbackDone",
        "callbackWrong",
        "callbackClosing %@",
        "callbackClose",
        // app entry, tray and dock menus
        "settingsTitle",
        "openApp",
        "recordNow",
        "stopAndSave",
        "settings",
        "finishSetUp",
        "recordThisCall",
        "recordingFor %@",
        "discard",
        "savingPercent %d",
        "notSavedYet",
        "saveRow %@ %@",
        "recent",
        "goToMeetings",
        "quit",
        "savesTo %@ %@",
        "recordInto",
        "connectingAccount",
        "joinMeeting",
        "openInKalto",
        // recording bar
        "record",
        "notNow",
        "saving",
        "savedInKalto",
        "onlyRecorded %@",
        "openMeeting",
        "connectShort",
        "tryAgain",
        "close",
        // home window
        "homeNotSaved",
        "homeRecording",
        "homeReady",
        "homeAsks",
        "iconHiddenTitle",
        "iconHiddenBody",
        "homeVersion %@",
        "homeRecordingNow",
        "homeNextCall",
        "homeNoCallsTitle",
        "homeNoCallsBody",
        "joinKaltoCall",
        "joinOn %@",
        "homeSkipped",
        "homeRecordIt",
        "homeAutoRecords",
        "homeDontRecord",
        "homeWillAsk",
        "homeStartedAt %@",
        "homeSavesWhenDone",
        "homeSeeAll",
        "homeNoRecordingsTitle",
        "homeNoRecordingsBody",
        "homeNotSavedSave",
        "homeNotesOneStep",
        "homeNotesSteps %d",
        "homeNotesReady",
        "homeWritingNotes",
        "homeNow",
        "homeTomorrow",
        "homeTodayAt %@",
        "homeYesterday",
        "homeAndMore %@ %d",
        "homeComingUp",
        "homeOpenSchedule",
        "homeToday",
        "homeInKalto",
        "homeOnePerson",
        "homePeople %d",
        "homeThisWeek",
        "homeWeekNone",
        "homeWeekOne %@",
        "homeWeekMany %d %@",
        // settings window
        "settingsRecording",
        "settingsAccounts",
        "autoRecord",
        "autoRecordBody",
        "recordScreen",
        "recordScreenBody",
        "openAtLogin",
        "openAtLoginBody",
        "language",
        "disconnect",
        "addAccountWaiting",
        "addAccount",
        // welcome window
        "welcomeTitle",
        "welcomeBody",
        "allSetTitle",
        "allSet",
        "stepConnect",
        "stepConnected",
        "stepConnectBody",
        "connecting",
        "stepMic",
        "stepMicDone",
        "stepMicBody",
        "allow",
        "stepScreen",
        "stepScreenDone",
        "stepScreenBody",
        "stepScreenCheckBody",
        "stepScreenReopenBody",
        "checking",
        "reopen",
        "done",
        "privateNote",
    };
    // "error." and a SaveError case name.
    for (int e = static_cast<int>(SaveError::signIn); e <= static_cast<int>(SaveError::failed); ++e)
        keys.append(QStringLiteral("error.") + saveErrorText(static_cast<SaveError>(e)));
    // "homeDay" and the day's index, Monday 0.
    for (int day = 0; day < 7; ++day)
        keys.append(QStringLiteral("homeDay%1").arg(day));
    // The day loop adds homeDay0 to homeDay6. The error loop walks the numbers from signIn to
    // failed, so a SaveError case is covered when its value lies between those two.
    return keys;
}

// The keys as written in a table's file, in order (duplicates kept: the reader would keep one).
QStringList keysInFile(const QString &name) {
    QFile file(QStringLiteral(KALTO_SOURCE_DIR "/resources/strings/") + name);
    // An ASSERT needs a function that returns void, so a file that does not open is recorded as a
    // failure here and the function still returns its list.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
    // With the multiline option ^ matches at the start of each line, so a key is found when it is
    // the first thing on its line. The tables must therefore be written with one member per line.
    static const QRegularExpression member(QStringLiteral(R"re(^\s*"((?:[^"\\]|\\.)*)"\s*:)re"),
                                           QRegularExpression::MultilineOption);
    QStringList keys;
    auto it = member.globalMatch(QString::fromUtf8(file.readAll()));
    while (it.hasNext())
        keys.append(unescaped(it.next().captured(1)));
    return keys;
}

} // namespace

TEST(LanguageKeys, ScannerFindsLookupsAndSkipsComments) {
    // The gamma line holds a URL before its lookup: if the slashes in that literal were taken for
    // a comment, gamma would be lost. The spaces inside format( and the QStringLiteral wrapper
    // must not hide a key either.
    const QString cpp = QStringLiteral(R"src(
        label = Language::text("alpha");            // Language::text("commented")
        line = Language::format( "beta %@ %d" , {a, b});
        /* Language::text("blockComment") */
        url = "http://example.com"; other = Language::text(QStringLiteral("gamma"));
        held = Language::key("delta \"quoted\"");
        pattern = Language::pattern("%@ · %@", {a, b});
        notALookup = MyLanguage::text("x"); dynamic = Language::text(key);
    )src");
    EXPECT_EQ(keysIn(cpp), (std::set<QString>{"alpha", "beta %@ %d", "gamma", "delta \"quoted\""}));
    const QString qml = QStringLiteral(R"src(
        Text { text: L.t("homeNow") }   // L.t("commented")
        Text { text: L.f('homePeople %d', [count]) + L.p("%lld", [n]) + XL.t("no") + a.L.t("no2") }
        readonly property string k: L.k("homeToday")
    )src");
    // "%lld" is missing from the expected set because L.p takes pattern keys, which need no entry.
    EXPECT_EQ(keysIn(qml), (std::set<QString>{"homeNow", "homePeople %d", "homeToday"}));
}

TEST(LanguageKeys, BothTablesHoldTheSameKeys) {
    const Language::Table &en = Language::bundle("en");
    const Language::Table &fr = Language::bundle("fr");
    // Two empty tables would agree with each other and pass everything below.
    ASSERT_GT(en.count(), 0);
    const QStringList enKeys = en.keys();
    const QStringList frKeys = fr.keys();
    for (const QString &key : enKeys)
        EXPECT_TRUE(fr.find(key)) << "no French text for " << key.toStdString();
    for (const QString &key : frKeys)
        EXPECT_TRUE(en.find(key)) << "no English text for " << key.toStdString();
    EXPECT_EQ(en.count(), fr.count());
}

TEST(LanguageKeys, FilesHaveEveryMemberOnceAndOnlyTexts) {
    for (const char *code : {"en", "fr"}) {
        SCOPED_TRACE(code);
        const QStringList keys = keysInFile(QString::fromLatin1(code) + ".json");
        // The set drops repeats and the list keeps them: three members with one key written twice
        // give 2 against 3.
        EXPECT_EQ(QSet<QString>(keys.begin(), keys.end()).size(), keys.size()) << "a key is written twice";
        // Every member was read as a text (members of any other kind are dropped by the reader).
        EXPECT_EQ(keys.size(), Language::bundle(code).count());
    }
    // The main table belongs to no language code, so it has its own check. A key written twice
    // would show here too, as the list counts it twice and the table once.
    const QStringList main = keysInFile("main.json");
    EXPECT_EQ(main.size(), Language::mainTable().count());
}

TEST(LanguageKeys, EveryKeyUsedInTheSourcesHasBothTexts) {
    const auto used = keysInSources();
    // With an empty map the loop below would check nothing and pass, so a key known to be used
    // must be found first.
    ASSERT_TRUE(used.count("meetingIn %@")) << "the scanner found no lookups in " KALTO_SOURCE_DIR "/src";
    for (const auto &[key, file] : used) {
        EXPECT_TRUE(Language::bundle("en").find(key))
            << "no English text for \"" << key.toStdString() << "\" used in " << file.toStdString();
        EXPECT_TRUE(Language::bundle("fr").find(key))
            << "no French text for \"" << key.toStdString() << "\" used in " << file.toStdString();
    }
}

TEST(LanguageKeys, EveryNamedKeyHasBothTexts) {
    for (const QString &key : namedKeys()) {
        EXPECT_TRUE(Language::bundle("en").find(key)) << "no English text for " << key.toStdString();
        EXPECT_TRUE(Language::bundle("fr").find(key)) << "no French text for " << key.toStdString();
    }
}

TEST(LanguageKeys, TextsTakeTheValuesTheirKeysCarry) {
    for (const QString &code : Language::codes()) {
        const Language::Table &table = Language::bundle(code);
        for (const QString &key : table.keys()) {
            // find can be dereferenced without a check because the key comes from this same table.
            const QString text = *table.find(key);
            SCOPED_TRACE((code + ": " + key).toStdString());
            // The maps are ordered by position, so a translation may swap its values. For "savesTo
            // %@ %@", a text with %2$@ before %1$@ still gives a text value at positions 0 and 1,
            // while a dropped value or a changed kind fails.
            EXPECT_EQ(placeholders(text), placeholders(key)) << text.toStdString();
            EXPECT_FALSE(text.isEmpty());
            EXPECT_EQ(text, text.trimmed()) << "blank at an end";
            // A lone percent sign would be read as a placeholder.
            EXPECT_FALSE(QString(text)
                             .remove(QStringLiteral("%%"))
                             .contains(QRegularExpression("%(?![0-9]*\\$?0?[0-9]*l{0,2}[@diu])")))
                << text.toStdString();
        }
    }
    // Pattern texts are held to the placeholder rule alone, not to the checks on blanks and stray
    // percent signs.
    for (const QString &key : Language::mainTable().keys())
        EXPECT_EQ(placeholders(*Language::mainTable().find(key)), placeholders(key)) << key.toStdString();
}

TEST(LanguageKeys, FrenchTypography) {
    const Language::Table &fr = Language::bundle("fr");
    // A no-break space (or a narrow one) before : ; ? ! and %, inside « », typographic apostrophes
    // and ellipses.
    static const QRegularExpression plainSpaceBefore(QStringLiteral("[ ](?:[:;?!»]|%%)|«[ ]"));
    // Complements the pattern above, which finds an ordinary space where this one finds no space
    // at all. A colon counts only with a blank after it, so times such as 12:03 pass. The no-break
    // spaces are listed because \s matches ASCII blanks alone by default. A pair such as "?!" is
    // refused too, as its second mark follows the first directly.
    static const QRegularExpression noSpaceBefore(QStringLiteral(
        "[^\\s\u00a0\u202f][;?!»]|[^\\s\u00a0\u202f]:\\s|[^\\s\u00a0\u202f]%%|«[^\u00a0\u202f]"));
    for (const QString &key : fr.keys()) {
        const QString text = *fr.find(key);
        SCOPED_TRACE(key.toStdString());
        EXPECT_FALSE(text.contains(plainSpaceBefore)) << text.toStdString();
        EXPECT_FALSE(text.contains(noSpaceBefore)) << text.toStdString();
        EXPECT_FALSE(text.contains(u'\'')) << text.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral("..."))) << text.toStdString();
    }
    // One text known to contain a colon confirms that the no-break space really arrives from the
    // table.
    EXPECT_EQ(fr.text("recordScreenBody").contains(QStringLiteral("\u00a0:")), true);
}
