pragma Singleton
import Kalto.Style
import QtQml

// The app's texts for the views: L.t("key"), L.f("key", [values]), L.p("pattern", [values]) and
// L.k("key") (a key held as data, shown later with L.t). Each reads `language`, so a binding that
// shows a text follows a change of the in-app language.
QtObject {
    readonly property string language: LanguageTables.current

    function t(key) { return LanguageTables.text(key, language) }
    function f(key, values) { return LanguageTables.format(key, values, language) }
    function p(key, values) { language; return LanguageTables.pattern(key, values) }
    function k(key) { return key }
}
