#pragma once

#include <QString>
#include <QStringList>

namespace kalto::Fonts {

// The app's one font, bundled in the program so it looks the same on every machine: Lato (SIL Open
// Font License 1.1, from Debian's fonts-lato) in Regular, Medium, Semibold and Bold. Its digits are
// all of one width in every weight, so clocks and counters do not jitter.
inline constexpr const char *familyName = "Lato";
QString family();

// The bundled faces (resource paths).
QStringList faces();

// Registers the bundled faces with the font database (once; later calls only report) and makes the
// family the application's default font at `pixelSize`. False when a face could not be loaded; the
// application then keeps the system's font.
bool install(int pixelSize = 13);

} // namespace kalto::Fonts
