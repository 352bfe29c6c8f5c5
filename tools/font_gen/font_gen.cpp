// Cuts the interface font out of a large system font at build time: only the
// characters the interface itself writes (its texts, Latin, punctuation), under
// the family name the theme asks for. A full CJK font is 20 MB; every glyph drawn
// from it maps pages all over the file. Text beyond this set (names of users'
// files, say) falls back to the system font glyph by glyph.
//
// font_gen <font file> <face index> <family> <style> <out.otf> <text file>...

#include <hb-ot.h>
#include <hb-subset.h>
#include <hb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr hb_tag_t kName = HB_TAG('n', 'a', 'm', 'e');

std::string readFile(const char *path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "font_gen: cannot read %s\n", path);
        std::exit(1);
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every code point of a UTF-8 text (bytes that are not UTF-8 are skipped).
void addCodePoints(hb_set_t *set, const std::string &text)
{
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        if (extra < 0 || i + extra >= text.size()) { // not UTF-8, or cut short
            ++i;
            continue;
        }
        hb_codepoint_t cp = extra == 0 ? c : c & (0x3F >> extra);
        bool ok = true;
        for (int k = 1; k <= extra; ++k) {
            const auto b = static_cast<unsigned char>(text[i + k]);
            ok = ok && (b >> 6) == 2;
            cp = (cp << 6) | (b & 0x3F);
        }
        if (ok && cp >= 0x20)
            hb_set_add(set, cp);
        i += ok ? extra + 1 : 1;
    }
}

void putU16(std::string &out, unsigned v)
{
    out.push_back(char(v >> 8));
    out.push_back(char(v & 0xFF));
}

struct NameRecord {
    unsigned id;
    std::u16string text;
};

std::u16string utf16(const std::string &ascii)
{
    return {ascii.begin(), ascii.end()};
}

// The source's own text for a name (copyright, licence), in US English.
std::u16string sourceName(hb_face_t *face, unsigned id)
{
    unsigned length = 0;
    length = hb_ot_name_get_utf16(face, id, hb_language_from_string("en", -1), &length, nullptr);
    std::vector<uint16_t> buffer(length + 1);
    unsigned size = buffer.size();
    hb_ot_name_get_utf16(face, id, hb_language_from_string("en", -1), &size, buffer.data());
    return {buffer.begin(), buffer.begin() + size};
}

// A 'name' table (format 0, Windows Unicode, US English) naming the cut font,
// with the source's copyright, trademark and licence notices kept as they were.
hb_blob_t *nameTable(hb_face_t *source, const std::string &family, const std::string &style)
{
    std::vector<NameRecord> records;
    for (unsigned id : {0u, 7u, 13u, 14u}) {
        std::u16string text = sourceName(source, id);
        if (!text.empty())
            records.push_back({id, std::move(text)});
    }
    const std::string full = family + " " + style;
    const std::string postscript = family + "-" + style;
    records.push_back({1, utf16(family)});
    records.push_back({2, utf16(style)});
    records.push_back({3, utf16(postscript)});
    records.push_back({4, utf16(full)});
    records.push_back({6, utf16(postscript)});
    std::sort(records.begin(), records.end(), [](const NameRecord &a, const NameRecord &b) { return a.id < b.id; });

    std::string table;
    putU16(table, 0);
    putU16(table, unsigned(records.size()));
    putU16(table, unsigned(6 + 12 * records.size()));
    std::string strings;
    for (const NameRecord &r : records) {
        putU16(table, 3);      // Windows
        putU16(table, 1);      // Unicode BMP
        putU16(table, 0x0409); // US English
        putU16(table, r.id);
        putU16(table, unsigned(r.text.size() * 2));
        putU16(table, unsigned(strings.size()));
        for (char16_t ch : r.text)
            putU16(strings, ch);
    }
    table += strings;
    char *bytes = static_cast<char *>(std::malloc(table.size()));
    std::copy(table.begin(), table.end(), bytes);
    return hb_blob_create(bytes, unsigned(table.size()), HB_MEMORY_MODE_WRITABLE, bytes, std::free);
}

} // namespace

// HarfBuzz's handles, each released by its own call on every way out.
template<auto destroy>
struct Release {
    template<typename T>
    void operator()(T *handle) const
    {
        destroy(handle);
    }
};
using Blob = std::unique_ptr<hb_blob_t, Release<hb_blob_destroy>>;
using Face = std::unique_ptr<hb_face_t, Release<hb_face_destroy>>;
using SubsetInput = std::unique_ptr<hb_subset_input_t, Release<hb_subset_input_destroy>>;

int main(int argc, char **argv)
{
    if (argc < 7) {
        std::fprintf(stderr, "usage: font_gen <font file> <face index> <family> <style> <out.otf> <text file>...\n");
        return 2;
    }
    const Blob blob(hb_blob_create_from_file_or_fail(argv[1]));
    if (!blob) {
        std::fprintf(stderr, "font_gen: cannot read %s\n", argv[1]);
        return 1;
    }
    const Face face(hb_face_create(blob.get(), unsigned(std::atoi(argv[2]))));
    const SubsetInput input(hb_subset_input_create_or_fail());
    if (!input) {
        std::fprintf(stderr, "font_gen: out of memory\n");
        return 1;
    }
    hb_set_t *unicodes = hb_subset_input_unicode_set(input.get());
    // Latin, punctuation, letter-like signs (℃), arrows, shapes (△▽), CJK punctuation, full-width forms.
    const hb_codepoint_t ranges[][2] = {{0x20, 0x7E},     {0xA0, 0x17F},    {0x2010, 0x206F}, {0x20A0, 0x20BF},
                                        {0x2100, 0x214F}, {0x2190, 0x21FF}, {0x25A0, 0x25FF}, {0x3000, 0x303F},
                                        {0xFF00, 0xFFEF}};
    for (const auto &r : ranges)
        hb_set_add_range(unicodes, r[0], r[1]);
    for (int i = 6; i < argc; ++i)
        addCodePoints(unicodes, readFile(argv[i]));

    const Face cut(hb_subset_or_fail(face.get(), input.get()));
    if (!cut) {
        std::fprintf(stderr, "font_gen: could not cut %s\n", argv[1]);
        return 1;
    }
    // The cut face lists no tables of its own: read them back from its file form.
    const Blob cutFile(hb_face_reference_blob(cut.get()));
    const Face written(hb_face_create(cutFile.get(), 0));
    const Face builder(hb_face_builder_create());
    hb_tag_t tags[64];
    unsigned count = 64;
    hb_face_get_table_tags(written.get(), 0, &count, tags);
    for (unsigned i = 0; i < count; ++i) {
        const Blob table(tags[i] == kName ? nameTable(face.get(), argv[3], argv[4]) : hb_face_reference_table(written.get(), tags[i]));
        hb_face_builder_add_table(builder.get(), tags[i], table.get());
    }
    const Blob font(hb_face_reference_blob(builder.get()));
    unsigned length = 0;
    const char *data = hb_blob_get_data(font.get(), &length);
    std::ofstream out(argv[5], std::ios::binary | std::ios::trunc);
    out.write(data, length);
    if (!out || length == 0) {
        std::fprintf(stderr, "font_gen: cannot write %s\n", argv[5]);
        return 1;
    }
    std::printf("%s: %u glyphs, %u bytes\n", argv[5], hb_face_get_glyph_count(cut.get()), length);
    return 0;
}
