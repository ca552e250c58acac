// The texts `shuiyin --help` and `shuiyin --version` print.
#include "HelpText.h"

#ifndef SHUIYIN_VERSION
// A build that defines no SHUIYIN_VERSION still compiles, and VersionText then prints "shuiyin
// unknown" followed by a line feed.
#define SHUIYIN_VERSION "unknown"
#endif

namespace cli {

namespace {

// How the program is called.
constexpr const char* kUsage = R"(Usage: shuiyin
       shuiyin mark [OPTION]... FILE|FOLDER...
       shuiyin mark [OPTION]... - <in.jpg >out.jpg
       shuiyin batch [--preset FILE] [FILE|FOLDER]...)";

// What each way of calling it does.
constexpr const char* kAbout = R"(Without arguments, shuiyin opens its window ("shuiyin [--] FILE" with a
picture loaded; the window needs a display). "shuiyin mark" writes text onto
JPEG, BMP, PNG, WebP, TIFF and HEIC pictures with the window's drawing, each
kept in its own format, without a display. It needs a --text or a --logo;
its other defaults are the window's start settings, so --text 水印测试
--quality 90 writes the window's bytes. "shuiyin batch" opens the batch
window (批量水印), which marks with the same engine and reads and writes the
same presets.)";

// The text and how it looks.
constexpr const char* kTextOptions = R"(Text (--text or --logo is required):
  --text TEXT           the text to write (nothing is written unasked);
                        a line feed in it starts a new line (in a shell:
                        $'a\nb')
  Fields in TEXT are filled from each picture: {DateTimeOriginal:%Y} (the
  date taken, any strftime format; plain, %Y-%m-%d %H:%M:%S), {Make},
  {Model}, {Artist}, {Copyright}, {LensModel}, {ISO}, {FNumber},
  {ExposureTime} from its EXIF; {name} (the file name without extension),
  {width}, {height} (as shown). {Artist|Studio Lin} falls back to "Studio
  Lin"; a picture without the field and no fallback fails ("no Artist in
  its EXIF"), as does one with damaged EXIF. {{ writes a brace.
  --font FACE|FILE      the face (default "Tahoma"; characters it lacks come
                        from another installed face): an installed family in
                        any case, or a .ttf, .otf or .ttc file
  --size SIZE           POINTS, one decimal allowed (default 8), rounded to
                        whole points as the window's font dialog does;
                        Npx, a character height in pixels; or N%, the
                        character height in percent of the shorter edge of
                        each picture as shown
  --fit-width N%        instead of --size: the ink spans N % of each
                        picture's width as shown
  --style LIST          any of bold,italic,underline,strikeout (default none)
  --colour COLOUR       a CSS colour name (Red, steelblue, ...: the 147 SVG
                        names), #RGB, #RRGGBB, #RRGGBBAA, rgb(R,G,B) or
                        rgba(R,G,B,A) (default Red); its alpha scales the
                        opacity. auto: white or black, whichever contrasts
                        more with each picture under the text, the outline
                        the other
  --opacity N           how much the text covers the picture (default 100):
                        a whole number is percent (50), so is N% (12.5%),
                        a number with a decimal point is a fraction (0.5)
  --align SIDE          left, center or right: the lines within the widest
                        (default: the gravity's column; left otherwise)
  --outline W           an outline W pixels wide around the glyphs, or W%
                        of the character height (at most 200 pixels)
  --outline-colour C    its colour, as --colour takes it (default black)
  --shadow DX,DY[,BLUR] a soft shadow behind the text in the outline's
                        colour, moved DX across and DY down and blurred
                        over BLUR: pixels, or N% of the character height
  --angle DEG           turn the mark DEG degrees clockwise about its
                        centre (-30: rising to the right); a turned mark is
                        placed by the box it fills
  --tile                repeat the mark over the whole picture on a
                        staggered grid (turned by --angle too); a JPEG is
                        then encoded again whole
  --spacing N[%]        the gap between repeated marks, pixels or N% of
                        the shorter edge (default 10%)
  --logo FILE           draw a picture instead of text: a PNG with its
                        alpha, or an SVG drawing rendered at the size each
                        picture needs; place, opacity, angle, shadow and
                        --tile apply as to text. For text beside a logo,
                        run twice
  --logo-width W        the logo's width: N% of each picture's width as
                        shown, or Npx (default 20%))";

// Presets.
constexpr const char* kPresetOptions = R"(Presets:
  --preset FILE         the options in FILE, one a line as typed
                        ("--text © Studio Lin", "--gravity SouthEast");
                        options after --preset replace the preset's (-o,
                        --suffix or --in-place its choice of output). A line
                        whose first non-blank is # is a comment. A value is
                        the rest of the line without the blanks around it;
                        in double quotes ("  a\nb  ") it keeps its blanks,
                        and \n, \t, \" and \\ stand for a line break, a
                        tab, a quote and a backslash. A preset names no files
                        and reads no other preset.)";

// Where the text goes.
constexpr const char* kPlaceOptions = R"(Place (one of --preview-at, --at and --gravity; --at may go with --gravity):
  --preview-at X,Y      the window's position boxes: units of its 309 x 277
                        picture area, scaled to the picture (default 20,10)
  --at X,Y              the top-left of the text's cells in picture pixels;
                        with --gravity, the offset from its edges, inwards
                        (right and down from the centre)
  --gravity WHERE       NorthWest, North, NorthEast, West, Center, East,
                        SouthWest, South or SouthEast
  --margin M[,M]        the distance from the edges with --gravity, in
                        pixels or N% of the shorter edge; two for across
                        and down apart (default 0)
Sizes, margins and places count in the picture as shown (after its EXIF
orientation), so one run marks large, small and turned pictures alike.)";

// Where the results go.
constexpr const char* kOutputOptions = R"(Output (one of -o and --suffix, or both; or --in-place; none for -):
  -o, --output FOLDER   write the results into FOLDER
  --suffix TEXT         add TEXT to each name before its extension; a file
                        named so whose source is there is kept, not marked
  --in-place            replace the sources; a result is tagged, and a
                        run started again passes over the tagged pictures
  --force               with --in-place, mark tagged pictures again
  --no-clobber          keep outputs that already exist
  --quality Q           encode every JPEG again, at quality Q (1..100), and
                        a lossy WebP at Q rather than its source's quality
  --reencode            encode every JPEG again, at quality 90
                        (without either, only the 8x8 blocks under the
                        text are coded again, with the file's own settings))";

// Which files.
constexpr const char* kFileOptions = R"(Files (a FOLDER gives the pictures directly in it; pictures are known by
their first bytes, whatever their names):
  -r, --recursive       also the pictures in subfolders, rebuilding the
                        tree under -o; links to folders are followed
  --hidden              take names starting with "." inside folders too
  --exclude GLOB        skip what GLOB matches inside folders: the name, or
                        with a "/" the path below the folder (repeatable)
  --files-from LIST     also the names in LIST, one a line ("-": standard
                        input)
  -0, --null            the names in LIST end with NUL, as find -print0
                        writes them
  -                     read a picture from standard input and write the
                        result to standard output)";

// How the pictures are read and the run reports.
constexpr const char* kRunOptions = R"(  --ignore-orientation  draw into the raster as stored, ignoring the EXIF
                        orientation
  --strip-gps           remove the GPS position from EXIF and XMP
  -P, --preserve-time   give each result its source's modification time
  -j, --jobs N          pictures marked at once (default: one per core)
  --max-pixels N        refuse pictures of more than N pixels (default 250M;
                        K, M, G: thousand, million, billion)
  -q, --quiet           no progress line and no summary
  -v, --verbose         a line SOURCE -> RESULT (HOW), on standard output,
                        for each picture written; HOW is patch (only the
                        blocks under the text coded again), "patch, tables
                        extended" or "patch, codes moved" (the same for
                        Huffman tables made to measure), recode (the
                        scan coded again), progressive (the rows under
                        the text coded again in every scan), "progressive,
                        tables extended", "progressive, codes moved",
                        "progressive, scan recoded", transcode,
                        re-encoded or bmp
  -n, --dry-run         the same for each picture that would be written,
                        writing nothing
  -h, --help            this text
  --version             the version)";

// Examples.
constexpr const char* kRecipes = R"(Recipes:
  a copyright line bottom-right on a mixed library (camera, phone, web):
    shuiyin mark -r -o marked --gravity SouthEast --margin 2% --size 3% \
        --colour white --outline 8% --text '© {Artist|Studio Lin}' library
  a diagonal repeat:
    shuiyin mark -o proofs --tile --angle -30 --spacing 6% --size 5% \
        --colour white --opacity 35% --text PROOF photos
  a logo in a corner:
    shuiyin mark -o marked --logo studio.svg --logo-width 10% \
        --gravity NorthEast --margin 2% --opacity 0.8 photos
  the date a photo was taken:
    shuiyin mark -o dated --gravity SouthWest --margin 2% --size 2.5% \
        --colour white --shadow 6%,6%,10% \
        --text '{DateTimeOriginal:%d %B %Y|undated}' photos
  text beside a logo: two runs; the second codes again only the blocks
  under its own mark.)";

// What comes out: formats, the summary, the exit status.
constexpr const char* kResults = R"(A JPEG gives a JPEG (with its APPn and COM segments: EXIF, XMP, ICC, IPTC;
its EXIF thumbnail marked too; the images and video that phones store after
the picture kept), a BMP a BMP. Short options combine: -rqj2. The summary
counts every file named or found: written, failed, kept, and skipped (not a
picture, hidden, excluded). Exit status: 0 when every picture was written
(or kept), 1 when some failed or an output folder cannot be made or written,
2 for a mistake in the arguments, 128 + N when stopped by signal N (SIGINT,
SIGTERM, SIGHUP; no temporary file is left), 141 when its standard error is
a closed pipe. See shuiyin(1).)";

}  // namespace

// The one line printed for --version, both as the first argument and after "mark": the program
// name, a space, the version and a line feed, which the callers print with fputs unchanged.
std::string VersionText()
{
    // Starting from a std::string makes each + an append; SHUIYIN_VERSION is pasted in as a
    // literal, and adding it to the "shuiyin " literal directly would not compile.
    return std::string("shuiyin ") + SHUIYIN_VERSION + "\n";
}

// Joins the section texts into the text printed for --help, whether given first or after "mark".
// The order of the list below is the printed order. Each section is a raw string literal, so its
// line breaks, quotes and backslashes (the $'a\nb' example, the strftime % signs) appear exactly
// as typed. None ends with a line feed. kRunOptions carries no heading of its own, so its options
// print as a second block beneath the Files section after a blank line.
std::string HelpText()
{
    // Starts empty, so the test below puts no separator before the first section.
    std::string help;
    // Every section after the first is preceded by "\n\n". Because no section ends with a line
    // feed, that gives exactly one blank line between sections: "Usage: ...batch [FILE|FOLDER]..."
    // followed by "\n\n" and then "Without arguments, ...". Adding a section means adding its
    // constant to this list at the place it should print.
    for (const char* section : {kUsage, kAbout, kTextOptions, kPresetOptions, kPlaceOptions, kOutputOptions,
                                kFileOptions, kRunOptions, kRecipes, kResults})
        help += (help.empty() ? "" : "\n\n") + std::string(section);
    // The last section also lacks a line feed, and fputs adds none, so this one ends the text with
    // the shell prompt on a fresh line.
    return help + "\n";
}

}  // namespace cli
