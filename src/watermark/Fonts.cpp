#include "Fonts.h"

#include <QFont>
#include <QString>
#include <QStringList>

namespace watermark {

void InstallFontSubstitutions()
{
    // The first installed face of each list is used; the later ones cover
    // systems that ship another Chinese font instead of WenQuanYi.
    const QStringList chineseSans{"WenQuanYi Zen Hei", "WenQuanYi Micro Hei", "Noto Sans CJK SC",
                                  "Source Han Sans SC", "Droid Sans Fallback"};
    QFont::insertSubstitutions(QString::fromUtf8("黑体"), chineseSans);
    QFont::insertSubstitutions(QStringLiteral("SimHei"), chineseSans);
    QFont::insertSubstitutions(QStringLiteral("System"), {"DejaVu Sans", "Noto Sans", "Liberation Sans"});
}

}  // namespace watermark
