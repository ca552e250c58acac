/*
 * Tells Qt which installed faces stand in for face names the program asks for, and looks up faces
 * that a person names. FindFace tries, in order, a font file, then an installed family matched in
 * any case, then substituted or generic names. NearestFamilies ranks every installed family for
 * suggestions, using EditDistance to order families within a tier. All lookups read QFontDatabase,
 * and FindFace accepts substituted names only once InstallFontSubstitutions has registered them.
 */
#include "Fonts.h"

#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <tuple>

namespace watermark {

namespace {

// Insertions, deletions and changes between two texts, compared in lower case.
int EditDistance(const QString& a, const QString& b)
{
    const QString x = a.toLower(), y = b.toLower();
    // A single row of the classic distance table. row[j] holds the cost from the first i
    // characters of x to the first j of y; for example, "arial" against "aria" gives 1.
    std::vector<int> row(size_t(y.size()) + 1);
    for (size_t j = 0; j < row.size(); ++j) row[j] = int(j);
    for (qsizetype i = 1; i <= x.size(); ++i) {
        // diagonal keeps the previous row's value at j-1 before that entry is overwritten.
        int diagonal = row[0];
        row[0] = int(i);
        for (qsizetype j = 1; j <= y.size(); ++j) {
            const int above = row[size_t(j)];
            row[size_t(j)] = std::min({above + 1, row[size_t(j) - 1] + 1, diagonal + (x[i - 1] == y[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row.back();
}

std::optional<std::string> FamilyOfFile(const QString& path)
{
    // Names that are not regular files fail before the font database is touched.
    if (!QFileInfo(path).isFile()) return std::nullopt;
    const int id = QFontDatabase::addApplicationFont(path);
    // addApplicationFont returns a negative id when the file cannot be loaded.
    const QStringList families = id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
    if (families.isEmpty()) return std::nullopt;
    // A collection file may hold several families; only the first is used.
    return families.first().toStdString();
}

}  // namespace

void InstallFontSubstitutions()
{
    // The first installed face of each list is used; the later ones cover
    // systems that ship another Chinese font instead of WenQuanYi.
    const QStringList chineseSans{"WenQuanYi Zen Hei", "WenQuanYi Micro Hei", "Noto Sans CJK SC",
                                  "Source Han Sans SC", "Droid Sans Fallback"};
    // fromUtf8 because the name is non-ASCII source text.
    QFont::insertSubstitutions(QString::fromUtf8("黑体"), chineseSans);
    QFont::insertSubstitutions(QStringLiteral("SimHei"), chineseSans);
    QFont::insertSubstitutions(QStringLiteral("System"), {"DejaVu Sans", "Noto Sans", "Liberation Sans"});
}

bool IsFontFileName(const std::string& name)
{
    const QString lower = QString::fromStdString(name).toLower();
    return lower.endsWith(".ttf") || lower.endsWith(".otf") || lower.endsWith(".ttc");
}

std::optional<std::string> FindFace(const std::string& name)
{
    const QString wanted = QString::fromStdString(name);
    if (IsFontFileName(name)) return FamilyOfFile(wanted);
    for (const QString& family : QFontDatabase::families())
        if (family.compare(wanted, Qt::CaseInsensitive) == 0) return family.toStdString();
    static const QStringList kGenericNames{"sans-serif", "serif", "monospace", "sans", "mono"};
    // Comes back spelt exactly as the caller gave it, not as the database spells it.
    if (!QFont::substitutes(wanted).isEmpty() || kGenericNames.contains(wanted, Qt::CaseInsensitive)) return name;
    return std::nullopt;
}

std::vector<std::string> NearestFamilies(const std::string& name, size_t count)
{
    const QString wanted = QString::fromStdString(name);
    // Families that start with the name (or that it starts with) first, then
    // those that hold it, then by edits.
    std::vector<std::tuple<int, int, QString>> ranked;
    for (const QString& family : QFontDatabase::families()) {
        int tier = 2;
        // Either direction counts. For example, "Deja" starts "DejaVu Sans", and "DejaVu Sans
        // Bold" starts with the family "DejaVu Sans".
        if (family.startsWith(wanted, Qt::CaseInsensitive) || wanted.startsWith(family, Qt::CaseInsensitive))
            tier = 0;
        else if (family.contains(wanted, Qt::CaseInsensitive))
            tier = 1;
        ranked.emplace_back(tier, EditDistance(wanted, family), family);
    }
    // Tuples sort by tier, then by edit distance, then by family name, so ties come out in name
    // order.
    std::sort(ranked.begin(), ranked.end());
    std::vector<std::string> nearest;
    for (size_t i = 0; i < std::min(count, ranked.size()); ++i) nearest.push_back(std::get<2>(ranked[i]).toStdString());
    return nearest;
}

}  // namespace watermark
