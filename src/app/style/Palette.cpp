/*
 * Defines the palette's colour functions through one macro, each holding its colour in a local
 * static, so a colour can be asked for at any time, even while other files' statics are being set
 * up.
 */
#include "app/style/Palette.h"

namespace kalto::Palette {

// Each colour is made once, on first use, and never changes.
#define KALTO_COLOUR(name, r, g, b)                                                                          \
    QColor name() {                                                                                          \
        static const QColor colour = QColor::fromRgb(r, g, b);                                               \
        return colour;                                                                                       \
    }

// The numbers are red, green and blue, 0 to 255, and Palette.h repeats them in hex: 253, 252, 252
// is #FDFCFC.
KALTO_COLOUR(eggshell, 253, 252, 252)
KALTO_COLOUR(tray, 245, 243, 241)
KALTO_COLOUR(plate, 235, 232, 228)
KALTO_COLOUR(ink, 0, 0, 0)
KALTO_COLOUR(inkSoft, 68, 64, 59)
KALTO_COLOUR(muted, 107, 101, 94)
KALTO_COLOUR(success, 26, 122, 71)
KALTO_COLOUR(danger, 196, 43, 43)
KALTO_COLOUR(dangerSoft, 251, 229, 227)
KALTO_COLOUR(successSoft, 227, 242, 232)
KALTO_COLOUR(field, 214, 210, 204)
KALTO_COLOUR(faint, 165, 159, 151)
KALTO_COLOUR(warning, 138, 90, 0)
KALTO_COLOUR(warningSoft, 251, 240, 214)

#undef KALTO_COLOUR

} // namespace kalto::Palette
