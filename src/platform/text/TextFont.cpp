/*
 * Turns a line of text into an 8-bit coverage mask: fontconfig chooses the faces, HarfBuzz shapes
 * the text and FreeType draws the glyphs. Font::Open matches one face, and FaceFor adds fallbacks
 * as characters call for them. Advance and Render both run Layout, which splits the text into
 * runs, orders and shapes them; Render then fetches the images from Glyph and blends them into one
 * mask. Calls on an open Font hold m_lock, because even const ones may change the shared buffer,
 * face list and caches. Positions stay in 26.6 fixed point (64 units to a pixel) until the last
 * rounding.
 */
#include "platform/text/TextFont.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_SYNTHESIS_H
#include <hb-ft.h>
#include <hb.h>

#include <QList>

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace platform::text {

namespace {

// A font file opened at the current size, with how fontconfig wants it drawn.
struct Face {
    FT_Face ft = nullptr;
    hb_font_t* hb = nullptr;
    // Used both for HarfBuzz's advances and for loading the glyph to draw; the two must agree or
    // the spacing won't fit the shapes.
    int32_t loadFlags = FT_LOAD_DEFAULT;
    bool antialias = true;
    bool embolden = false;
    // Light and no hinting keep the outlines' own advances, so glyphs are
    // placed at quarter pixels; hinted glyphs sit on whole pixels.
    bool subpixel = true;

    // The HarfBuzz font holds its own reference to the FT_Face, so the face is freed once both are
    // released. Either pointer may be null after a failed open.
    ~Face()
    {
        if (hb)
            hb_font_destroy(hb);
        if (ft)
            FT_Done_Face(ft);
    }
};

// The fontconfig settings of a prepared pattern as FreeType load flags. The
// coverage is grey whatever the subpixel order says.
void ApplyRenderSettings(FcPattern* pattern, Face& face)
{
    // These defaults stand for whatever the pattern doesn't specify, as a failed FcPatternGet call
    // leaves its output alone.
    FcBool antialias = FcTrue, hinting = FcTrue, autohint = FcFalse, embolden = FcFalse;
    int hintStyle = FC_HINT_SLIGHT;
    FcPatternGetBool(pattern, FC_ANTIALIAS, 0, &antialias);
    FcPatternGetBool(pattern, FC_HINTING, 0, &hinting);
    FcPatternGetBool(pattern, FC_AUTOHINT, 0, &autohint);
    FcPatternGetBool(pattern, FC_EMBOLDEN, 0, &embolden);
    FcPatternGetInteger(pattern, FC_HINT_STYLE, 0, &hintStyle);

    face.antialias = antialias;
    face.embolden = embolden;
    int32_t flags = FT_LOAD_DEFAULT;
    // Tested before antialiasing: with both hinting and antialiasing off, the outlines stay
    // unhinted at quarter pixels, and Glyph still draws them in black and white because it looks
    // at `antialias` itself.
    if (!hinting || hintStyle == FC_HINT_NONE) {
        flags |= FT_LOAD_NO_HINTING;
        face.subpixel = true;
    } else if (!antialias) {
        flags |= FT_LOAD_TARGET_MONO;
        face.subpixel = false;
    } else if (hintStyle == FC_HINT_SLIGHT) {
        flags |= FT_LOAD_TARGET_LIGHT;
        face.subpixel = true;
    } else {
        flags |= FT_LOAD_TARGET_NORMAL;
        face.subpixel = false;
    }
    if (hinting && autohint)
        flags |= FT_LOAD_FORCE_AUTOHINT;
    face.loadFlags = flags;
}

std::unique_ptr<Face> OpenFace(FT_Library library, FcPattern* pattern, int pixelSize)
{
    // Points into the pattern, so the pattern must outlive the FT_New_Face call; afterwards the
    // caller may destroy it.
    FcChar8* file = nullptr;
    int index = 0;
    if (FcPatternGetString(pattern, FC_FILE, 0, &file) != FcResultMatch)
        return nullptr;
    FcPatternGetInteger(pattern, FC_INDEX, 0, &index);
    auto face = std::make_unique<Face>();
    if (FT_New_Face(library, reinterpret_cast<const char*>(file), index, &face->ft) != 0) {
        // Keeps ~Face from releasing a handle that was never opened.
        face->ft = nullptr;
        return nullptr;
    }
    // Can fail for bitmap-only fonts, which offer just the sizes they contain. A width of 0 means
    // the same as the height.
    if (FT_Set_Pixel_Sizes(face->ft, 0, FT_UInt(pixelSize)) != 0)
        return nullptr;
    ApplyRenderSettings(pattern, *face);
    // Comes after the size is set, because HarfBuzz takes its scale from the face's current size.
    face->hb = hb_ft_font_create_referenced(face->ft);
    hb_ft_font_set_load_flags(face->hb, face->loadFlags);
    return face;
}

// One drawn glyph, relative to its origin on the baseline. Zero width or height means there is
// nothing to draw, either because the glyph is blank or because it could not be loaded or
// rendered.
struct GlyphImage {
    int left = 0, top = 0, width = 0, height = 0; // top: rows above the baseline
    std::vector<uint8_t> alpha;
};

// A glyph placed by the layout, in 26.6 pixels from the pen's start.
struct Placed {
    // `face` indexes Impl::faces and `glyph` is a glyph index within that face, not a character. y
    // grows downwards.
    int face;
    unsigned glyph;
    long x, y;
};

// The direction class of a character, enough to put right-to-left words in
// visual order within a left-to-right line.
enum class Dir { L, R, Number, Neutral, Mark };

Dir DirectionOf(hb_unicode_funcs_t* ufuncs, char32_t c)
{
    const hb_unicode_general_category_t cat = hb_unicode_general_category(ufuncs, c);
    if (cat == HB_UNICODE_GENERAL_CATEGORY_NON_SPACING_MARK || cat == HB_UNICODE_GENERAL_CATEGORY_ENCLOSING_MARK ||
        cat == HB_UNICODE_GENERAL_CATEGORY_SPACING_MARK || cat == HB_UNICODE_GENERAL_CATEGORY_FORMAT)
        return Dir::Mark;
    // Digits are tested before the script: '7' belongs to the Common script and would otherwise
    // come out as Neutral.
    if (cat == HB_UNICODE_GENERAL_CATEGORY_DECIMAL_NUMBER)
        return Dir::Number;
    const hb_script_t script = hb_unicode_script(ufuncs, c);
    if (script == HB_SCRIPT_COMMON || script == HB_SCRIPT_INHERITED || script == HB_SCRIPT_UNKNOWN)
        return Dir::Neutral;
    return hb_script_get_horizontal_direction(script) == HB_DIRECTION_RTL ? Dir::R : Dir::L;
}

// Embedding levels of a left-to-right line: 1 for right-to-left text and
// the neutrals between it, 2 for numbers inside it, 0 otherwise.
std::vector<int> Levels(hb_unicode_funcs_t* ufuncs, const std::vector<char32_t>& text)
{
    // Example, with R for a Hebrew letter: "a RR 12 R b" gets 0 0 1 1 1 2 2 1 1 0 0. The spaces
    // around 12 lie between raised levels and become 1, while those next to a and b stay 0.
    const size_t n = text.size();
    std::vector<Dir> dir(n);
    for (size_t i = 0; i < n; ++i)
        dir[i] = DirectionOf(ufuncs, text[i]);
    std::vector<int> level(n, 0);
    // Stays set across neutrals and numbers until a left-to-right letter, so "R 12" raises the
    // digits but "R a 12" does not.
    bool afterR = false;
    for (size_t i = 0; i < n; ++i) {
        if (dir[i] == Dir::L)
            afterR = false;
        else if (dir[i] == Dir::R)
            afterR = true, level[i] = 1;
        else if (dir[i] == Dir::Number)
            level[i] = afterR ? 2 : 0;
    }
    // Neutrals take the right-to-left level between two right-to-left
    // neighbours (numbers count as such there); marks follow their base.
    for (size_t i = 0; i < n; ++i) {
        if (dir[i] == Dir::Mark) {
            // The level before it is already final, because this pass runs from left to right.
            level[i] = i > 0 ? level[i - 1] : 0;
            continue;
        }
        if (dir[i] != Dir::Neutral)
            continue;
        size_t j = i;
        while (j < n && (dir[j] == Dir::Neutral || dir[j] == Dir::Mark))
            ++j;
        const bool prevR = i > 0 && level[i - 1] > 0;
        // At the end of the text j equals n and this is false, so punctuation that closes the line
        // stays at level 0 even after right-to-left text.
        const bool nextR = j < n && level[j] > 0;
        for (size_t k = i; k < j; ++k)
            level[k] = prevR && nextR ? 1 : 0;
        // The loop's own increment then lands on j, the first character after the stretch.
        i = j - 1;
    }
    return level;
}

} // namespace

// All state behind a Font, to be used with its lock held. `faces` only grows, so the indices kept
// in the maps and in the glyph keys stay valid.
struct Font::Impl {
    FT_Library library = nullptr;
    FcPattern* request = nullptr; // substituted, for the fallbacks
    FcFontSet* fallbacks = nullptr;
    int pixelSize = 12;
    QString family;
    bool bold = false;
    // faces[0] is the matched face; the fallbacks are opened when needed.
    std::vector<std::unique_ptr<Face>> faces;
    std::unordered_map<const void*, int> faceOfFallback; // FcPattern* of the sorted set
    // Holds only characters the matched face lacks; 0 records that no fallback had them either.
    std::unordered_map<char32_t, int> faceOfChar;
    std::unordered_map<uint64_t, GlyphImage> glyphs;
    hb_buffer_t* buffer = nullptr; // reused by every layout

    ~Impl()
    {
        if (buffer)
            hb_buffer_destroy(buffer);
        // Done by hand because members are destroyed after this body, when FT_Done_FreeType would
        // already have taken the library away from under the faces.
        faces.clear();
        if (fallbacks)
            FcFontSetDestroy(fallbacks);
        if (request)
            FcPatternDestroy(request);
        if (library)
            FT_Done_FreeType(library);
    }

    // The face to draw `c` with: the matched one when it has the character,
    // else the first fallback that has it, else the matched one's box.
    int FaceFor(char32_t c)
    {
        if (FT_Get_Char_Index(faces[0]->ft, c) != 0)
            return 0;
        if (const auto it = faceOfChar.find(c); it != faceOfChar.end())
            return it->second;
        // 0 is the matched face and also means "nothing found yet", which is what keeps the loop
        // below going.
        int chosen = 0;
        if (!fallbacks) {
            FcResult result = FcResultNoMatch;
            // Sorted on first need and then kept, since faceOfFallback uses its pattern pointers
            // as keys. FcTrue drops fonts that add no characters to those before them.
            fallbacks = FcFontSort(nullptr, request, FcTrue, nullptr, &result);
        }
        for (int i = 0; fallbacks && i < fallbacks->nfont && chosen == 0; ++i) {
            FcPattern* candidate = fallbacks->fonts[i];
            FcCharSet* charset = nullptr;
            if (FcPatternGetCharSet(candidate, FC_CHARSET, 0, &charset) != FcResultMatch ||
                !FcCharSetHasChar(charset, FcChar32(c)))
                continue;
            if (const auto it = faceOfFallback.find(candidate); it != faceOfFallback.end()) {
                chosen = it->second;
                break;
            }
            // Merges the request with the candidate, so that the fallback carries its own file and
            // the rendering settings that apply to it.
            FcPattern* prepared = FcFontRenderPrepare(nullptr, request, candidate);
            if (!prepared)
                continue;
            std::unique_ptr<Face> face = OpenFace(library, prepared, pixelSize);
            FcPatternDestroy(prepared);
            // The character set in the pattern is only a promise; a face that turns out not to map
            // the character is dropped and the search goes on.
            if (!face || FT_Get_Char_Index(face->ft, c) == 0)
                continue;
            faces.push_back(std::move(face));
            chosen = int(faces.size()) - 1;
            faceOfFallback[candidate] = chosen;
        }
        faceOfChar[c] = chosen;
        return chosen;
    }

    // The glyphs of `text` in visual order, and the pen's total advance.
    std::vector<Placed> Layout(const QString& text, long& advance)
    {
        advance = 0;
        std::vector<Placed> placed;
        // One entry per code point, so a surrogate pair counts as one character and the
        // per-character arrays below line up.
        const QList<uint> ucs4 = text.toUcs4();
        std::vector<char32_t> chars(ucs4.begin(), ucs4.end());
        const size_t n = chars.size();
        if (n == 0)
            return placed;
        hb_unicode_funcs_t* ufuncs = hb_unicode_funcs_get_default();

        // Each character's face; a mark stays with its base's face when that
        // face has it, so that it can be positioned on the base.
        std::vector<int> faceOf(n);
        for (size_t i = 0; i < n; ++i) {
            faceOf[i] = FaceFor(chars[i]);
            if (i > 0 && faceOf[i] != faceOf[i - 1] && DirectionOf(ufuncs, chars[i]) == Dir::Mark &&
                FT_Get_Char_Index(faces[size_t(faceOf[i - 1])]->ft, chars[i]) != 0)
                faceOf[i] = faceOf[i - 1];
        }
        const std::vector<int> level = Levels(ufuncs, chars);

        // A stretch of characters with the same face and level: HarfBuzz shapes one font and one
        // direction at a time.
        struct Item {
            size_t start, length;
            int face, level;
        };
        std::vector<Item> items;
        for (size_t i = 0; i < n;) {
            size_t j = i + 1;
            while (j < n && faceOf[j] == faceOf[i] && level[j] == level[i])
                ++j;
            items.push_back({i, j - i, faceOf[i], level[i]});
            i = j;
        }
        // Visual order: from the highest level down, each stretch at that
        // level or above is reversed.
        const int maxLevel = *std::max_element(level.begin(), level.end());
        // For "a RR 12 R b" in one face the items are "a ", "RR ", "12", " R", " b" with levels 0
        // 1 2 1 0. Level 2 reverses a single item; level 1 reverses the middle three into " R",
        // "12", "RR ". Only whole items move here; shaping orders the glyphs inside each.
        for (int lv = maxLevel; lv >= 1; --lv) {
            for (size_t i = 0; i < items.size();) {
                if (items[i].level < lv) {
                    ++i;
                    continue;
                }
                size_t j = i;
                while (j < items.size() && items[j].level >= lv)
                    ++j;
                std::reverse(items.begin() + long(i), items.begin() + long(j));
                i = j;
            }
        }

        if (!buffer)
            buffer = hb_buffer_create();
        for (const Item& item : items) {
            hb_buffer_clear_contents(buffer);
            // Passes the whole text with the item as a window, so HarfBuzz sees the neighbours as
            // context; Arabic letters keep their joining forms where a run is split.
            hb_buffer_add_utf32(buffer, reinterpret_cast<const uint32_t*>(chars.data()), int(n),
                                unsigned(item.start), int(item.length));
            hb_buffer_guess_segment_properties(buffer);
            // Set after the guess so that the level decides: odd is right-to-left, while numbers
            // at level 2 read left to right. Right-to-left output already comes in visual order.
            hb_buffer_set_direction(buffer, item.level % 2 ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
            hb_shape(faces[size_t(item.face)]->hb, buffer, nullptr, 0);
            unsigned count = 0;
            const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &count);
            const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &count);
            for (unsigned g = 0; g < count; ++g) {
                // After shaping, `codepoint` holds a glyph index. The offsets shift this glyph
                // without moving the pen, and y is negated because HarfBuzz counts upwards.
                placed.push_back({item.face, info[g].codepoint, advance + pos[g].x_offset, -long(pos[g].y_offset)});
                advance += pos[g].x_advance;
            }
        }
        return placed;
    }

    // The glyph's coverage, its origin moved right by `phase` 26.6 units.
    const GlyphImage& Glyph(int faceIndex, unsigned glyph, int phase)
    {
        // Phase in the low 8 bits, glyph in the next 32, face above them: face 1, glyph 36, phase
        // 16 gives 1<<40 | 36<<8 | 16. The pixel size is not part of the key, so SetPixelSize has
        // to empty the cache.
        const uint64_t key = (uint64_t(unsigned(faceIndex)) << 40) | (uint64_t(glyph) << 8) | unsigned(phase);
        if (const auto it = glyphs.find(key); it != glyphs.end())
            return it->second;
        // Entered before loading, so a glyph that fails stays cached as an empty image and isn't
        // tried again.
        GlyphImage& image = glyphs[key];
        Face& face = *faces[size_t(faceIndex)];
        if (FT_Load_Glyph(face.ft, glyph, face.loadFlags) != 0)
            return image;
        FT_GlyphSlot slot = face.ft->glyph;
        if (slot->format == FT_GLYPH_FORMAT_OUTLINE) {
            if (face.embolden)
                FT_GlyphSlot_Embolden(slot);
            // Must precede rendering, which replaces the outline with a bitmap. Embedded bitmaps
            // can't be shifted this way and look the same at every phase.
            if (phase != 0)
                FT_Outline_Translate(&slot->outline, phase, 0);
        }
        if (FT_Render_Glyph(slot, face.antialias ? FT_RENDER_MODE_NORMAL : FT_RENDER_MODE_MONO) != 0)
            return image;
        const FT_Bitmap& bitmap = slot->bitmap;
        if (bitmap.pixel_mode != FT_PIXEL_MODE_GRAY && bitmap.pixel_mode != FT_PIXEL_MODE_MONO)
            return image; // colour bitmaps have no place in a one-colour caption
        image.left = slot->bitmap_left;
        image.top = slot->bitmap_top;
        image.width = int(bitmap.width);
        image.height = int(bitmap.rows);
        image.alpha.resize(size_t(image.width) * size_t(image.height));
        // The usual 256 levels divide by 255 and leave values as they are; with 16 levels, 5
        // becomes 5 * 255 / 15 = 85. The minimum of 2 prevents a division by zero.
        const int grays = std::max(2, int(bitmap.num_grays));
        for (int y = 0; y < image.height; ++y) {
            // Rows are `pitch` bytes apart, which padding can make different from the width.
            const uint8_t* row = bitmap.buffer + long(y) * bitmap.pitch;
            uint8_t* out = image.alpha.data() + size_t(y) * size_t(image.width);
            for (int x = 0; x < image.width; ++x) {
                // Eight pixels to a byte, leftmost in the highest bit: x = 10 reads byte 1 with
                // mask 0x20.
                if (bitmap.pixel_mode == FT_PIXEL_MODE_MONO)
                    out[x] = (row[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
                else
                    out[x] = uint8_t(row[x] * 255 / (grays - 1));
            }
        }
        return image;
    }
};

Font::Font(std::unique_ptr<Impl> impl) : d(std::move(impl)) {}

// Defined here because destroying the unique_ptr needs the complete Impl.
Font::~Font() = default;

std::unique_ptr<Font> Font::Open(const QString& family, const char* generic, bool bold)
{
    if (!FcInit())
        return nullptr;
    auto impl = std::make_unique<Impl>();
    if (FT_Init_FreeType(&impl->library) != 0) {
        impl->library = nullptr;
        return nullptr;
    }
    FcPattern* request = FcPatternCreate();
    const QByteArray name = family.toUtf8();
    FcPatternAddString(request, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.constData()));
    if (generic)
        FcPatternAddString(request, FC_FAMILY, reinterpret_cast<const FcChar8*>(generic));
    FcPatternAddInteger(request, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    // Both substitutions have to run before matching; they apply the user's configuration and fill
    // in the properties left open.
    FcConfigSubstitute(nullptr, request, FcMatchPattern);
    FcDefaultSubstitute(request);
    // Impl owns the pattern from here on, so the early returns below release it too.
    impl->request = request;

    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, request, &result);
    if (!match)
        return nullptr;
    std::unique_ptr<Face> face = OpenFace(impl->library, match, impl->pixelSize);
    FcChar8* matchedFamily = nullptr;
    // The name points into `match` and is copied before that is destroyed.
    if (FcPatternGetString(match, FC_FAMILY, 0, &matchedFamily) == FcResultMatch)
        impl->family = QString::fromUtf8(reinterpret_cast<const char*>(matchedFamily));
    int weight = FC_WEIGHT_REGULAR;
    FcPatternGetInteger(match, FC_WEIGHT, 0, &weight);
    FcPatternDestroy(match);
    if (!face)
        return nullptr;
    // Reports what was really obtained: a bold face, or a lighter one that fontconfig wants
    // emboldened. A bold request that got neither reads as regular.
    impl->bold = weight >= FC_WEIGHT_BOLD || face->embolden;
    impl->faces.push_back(std::move(face));
    return std::unique_ptr<Font>(new Font(std::move(impl)));
}

bool Font::SetPixelSize(int pixelSize)
{
    const std::lock_guard lock(m_lock);
    if (pixelSize <= 0)
        return false;
    if (pixelSize == d->pixelSize)
        return true;
    // Fallbacks already opened must take the size too, so one of them can make the call fail.
    for (size_t i = 0; i < d->faces.size(); ++i) {
        Face& face = *d->faces[i];
        if (FT_Set_Pixel_Sizes(face.ft, 0, FT_UInt(pixelSize)) != 0) {
            // Back to the size all faces had.
            for (size_t k = 0; k <= i; ++k)
                FT_Set_Pixel_Sizes(d->faces[k]->ft, 0, FT_UInt(d->pixelSize));
            return false;
        }
        // Tells HarfBuzz to read the face's new size; without it, advances would still be those of
        // the old one.
        hb_ft_font_changed(face.hb);
    }
    d->pixelSize = pixelSize;
    d->glyphs.clear();
    return true;
}

FontInfo Font::Info() const
{
    const std::lock_guard lock(m_lock);
    const FT_Size_Metrics& m = d->faces[0]->ft->size->metrics;
    FontInfo info;
    info.family = d->family;
    info.bold = d->bold;
    info.pixelSize = d->pixelSize;
    // Rounded up so that no partial row is lost: 715 units (11.2 pixels) give 12. FreeType's
    // descender is negative below the baseline, hence the sign change. Only the matched face
    // counts, not the fallbacks.
    info.ascent = int((m.ascender + 63) >> 6);
    info.descent = int((-m.descender + 63) >> 6);
    return info;
}

int Font::Advance(const QString& text) const
{
    const std::lock_guard lock(m_lock);
    long advance = 0;
    d->Layout(text, advance);
    // Adding half a pixel rounds to nearest: 1000 units (15.6 pixels) give 16.
    return int((advance + 32) >> 6);
}

// Works in two passes: the first collects the glyph images and the box around them, the second
// blends them into a mask of just that size.
CoverageMask Font::Render(const QString& text, int penX, int baseline) const
{
    const std::lock_guard lock(m_lock);
    long advance = 0;
    const std::vector<Placed> placed = d->Layout(text, advance);

    struct Stamp {
        // Points into the glyph cache. An unordered_map keeps its elements in place as it grows,
        // and nothing is erased while the lock is held.
        const GlyphImage* image;
        int x, y; // the image's top-left
    };
    std::vector<Stamp> stamps;
    stamps.reserve(placed.size());
    int left = 0, top = 0, right = 0, bottom = 0;
    for (const Placed& p : placed) {
        const Face& face = *d->faces[size_t(p.face)];
        const long x = long(penX) * 64 + p.x;
        long whole = 0;
        int phase = 0;
        if (face.subpixel) {
            // With penX 10 and p.x 105, x is 745: whole pixel 11 with 41 units left over, cut to
            // phase 32, half a pixel. A hinted face rounds the same x to pixel 12.
            whole = x >> 6;
            phase = int(x & 63) & ~15; // quarter pixels, rounded down
        } else {
            whole = (x + 32) >> 6;
        }
        const GlyphImage& image = d->Glyph(p.face, p.glyph, phase);
        // Spaces and glyphs that failed to draw add nothing to the box; the pen has already moved
        // past them in Layout.
        if (image.width <= 0 || image.height <= 0)
            continue;
        const Stamp s{&image, int(whole) + image.left, baseline + int((p.y + 32) >> 6) - image.top};
        // The first image sets the box; starting from the zeros above would stretch it to the
        // caller's origin.
        if (stamps.empty())
            left = s.x, top = s.y, right = s.x + image.width, bottom = s.y + image.height;
        left = std::min(left, s.x), top = std::min(top, s.y);
        right = std::max(right, s.x + image.width), bottom = std::max(bottom, s.y + image.height);
        stamps.push_back(s);
    }

    CoverageMask mask;
    if (stamps.empty())
        return mask;
    mask.left = left, mask.top = top, mask.width = right - left, mask.height = bottom - top;
    mask.alpha.assign(size_t(mask.width) * size_t(mask.height), 0);
    // Overlapping glyphs add up as if each were painted over the other.
    for (const Stamp& s : stamps) {
        for (int y = 0; y < s.image->height; ++y) {
            const uint8_t* src = s.image->alpha.data() + size_t(y) * size_t(s.image->width);
            uint8_t* dst = mask.alpha.data() + size_t(s.y - top + y) * size_t(mask.width) + size_t(s.x - left);
            // Two coverages of 128 give 256 - 64 = 192. Full coverage stays 255 whatever is added,
            // so the result always fits a byte.
            for (int x = 0; x < s.image->width; ++x)
                dst[x] = uint8_t(dst[x] + src[x] - (dst[x] * src[x] + 127) / 255);
        }
    }
    return mask;
}

} // namespace platform::text
