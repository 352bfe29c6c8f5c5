/*
 * Reads a JSON array of listing objects straight from its bytes into PathItem records. Scanner
 * walks the body once and hands out strings as views into it; keyOf sorts the keys, known values
 * are collected for each object, and textOf and integerOf turn them into fields when the object
 * closes. NotMine, thrown from any depth, drops the partly built list, and read answers it with
 * nullopt. The views point into the body, so they are decoded before read returns and the records
 * own their text.
 */
#include "services/portal/listing_reader.h"

#include <QString>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstring>
#include <limits>

namespace varnok {

namespace {

// Thrown inside the reader when the input leaves the shape it takes.
struct NotMine {};

// The order is free except that other stays last: its number is the size of the value array in
// read, and the numbers before it serve as indexes and bit positions.
enum class Key { isDir, path, name, modAt, sizeStr, type, containsNum, size, other };

// A string as it stands in the body, between its quotes and with escapes undecoded. It owns
// nothing and is good only as long as the body is.
struct Text {
    const char *begin = nullptr;
    qsizetype length = 0;
    bool plain = true; // no escapes: the bytes are the text
    bool ascii = true;
};

// A value of a known key, as far as the record needs it.
struct Value {
    // none stands for a key that was absent, was null, or held an object or array; the record
    // field then stays empty.
    enum Kind { none, text, integer, boolean } kind = none;
    Text str;
    qint64 number = 0;
    bool flag = false;
};

class Scanner {
public:
    explicit Scanner(const QByteArray &body) : p(body.constData()), end(body.constData() + body.size()) {}

    void space()
    {
        while (p < end && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t'))
            ++p;
    }
    char peek()
    {
        // Whitespace is skipped here, so take, takeIf and the value readers accept it between
        // tokens. Input that ends where a token is due throws, which is how a truncated body is
        // noticed.
        space();
        if (p == end)
            throw NotMine{};
        return *p;
    }
    void take(char c)
    {
        if (peek() != c)
            throw NotMine{};
        ++p;
    }
    // A false answer means another character stands there, not that the input ended: peek throws
    // for that.
    bool takeIf(char c)
    {
        if (peek() != c)
            return false;
        ++p;
        return true;
    }
    bool atEnd()
    {
        space();
        return p == end;
    }

    // A string after its opening quote, checked for what a JSON string may hold.
    Text string()
    {
        // Starts with p just past the opening quote and leaves it just past the closing one.
        // Escapes are checked here but not decoded, and decode relies on that check instead of
        // making its own.
        Text t;
        t.begin = p;
        while (true) {
            skipOrdinary();
            if (p == end)
                throw NotMine{};
            const auto c = static_cast<unsigned char>(*p);
            if (c == '"')
                break;
            if (c < 0x20)
                throw NotMine{};
            if (c == '\\') {
                t.plain = false;
                if (++p == end)
                    throw NotMine{};
                if (*p == 'u') {
                    // p stands on the 'u', so five bytes must remain: the letter and its four
                    // digits.
                    if (end - p < 5)
                        throw NotMine{};
                    const unsigned unit = hex4(p + 1);
                    if (unit >= 0xD800 && unit <= 0xDFFF)
                        throw NotMine{}; // pairs are left to the general reader
                    // strchr also finds the terminating zero of its list, so a zero byte after a
                    // backslash needs the separate test.
                    p += 5;
                } else if (std::strchr("\"\\/bfnrt", *p) != nullptr && *p != '\0') {
                    ++p;
                } else {
                    throw NotMine{};
                }
                continue;
            }
            if (c >= 0x80) {
                t.ascii = false;
                // Steps over the whole sequence, so its later bytes are never taken for the start
                // of a character.
                p += utf8Length(p);
                continue;
            }
            ++p;
        }
        t.length = p - t.begin;
        ++p; // closing quote
        return t;
    }

    // A number, checked against JSON's grammar; its value when it is an integer that fits.
    std::optional<qint64> number()
    {
        // Follows the grammar step by step: optional minus, one 0 or a run of digits, optional
        // fraction, optional exponent. After a leading 0 no further digit is taken, so 012 stops
        // at the 1 and the caller fails on it, where a comma or bracket is due.
        const char *start = p;
        bool integral = true;
        if (p < end && *p == '-')
            ++p;
        if (p == end || !isDigit(*p))
            throw NotMine{};
        if (*p == '0') {
            ++p;
        } else {
            while (p < end && isDigit(*p))
                ++p;
        }
        if (p < end && *p == '.') {
            integral = false;
            ++p;
            if (p == end || !isDigit(*p))
                throw NotMine{};
            while (p < end && isDigit(*p))
                ++p;
        }
        if (p < end && (*p == 'e' || *p == 'E')) {
            integral = false;
            ++p;
            if (p < end && (*p == '+' || *p == '-'))
                ++p;
            if (p == end || !isDigit(*p))
                throw NotMine{};
            while (p < end && isDigit(*p))
                ++p;
        }
        // Fractions and exponents are valid but give no integer, even for 1e3. skipValue ignores
        // that; value gives up on it.
        if (!integral)
            return std::nullopt;
        const bool negative = *start == '-';
        if (negative && p - start == 2 && start[1] == '0')
            return std::nullopt; // "-0" is a double to the general reader
        quint64 magnitude = 0;
        for (const char *d = start + (negative ? 1 : 0); d < p; ++d) {
            const unsigned digit = static_cast<unsigned>(*d - '0');
            // Tests before multiplying, so the magnitude cannot wrap around: the digit is added
            // only if ten times the magnitude plus the digit still fits.
            if (magnitude > (std::numeric_limits<quint64>::max() - digit) / 10)
                return std::nullopt;
            magnitude = magnitude * 10 + digit;
        }
        // The lowest integer is left out too: the general reader takes it as absent.
        if (magnitude > quint64(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        // The magnitude is at most the largest qint64 here, so its negation fits as well.
        return negative ? static_cast<qint64>(0 - magnitude) : static_cast<qint64>(magnitude);
    }

    void word(const char *w)
    {
        // The length is compared first, so memcmp never reads past the end of the body. A longer
        // word such as trueish passes here and fails at the next token.
        const size_t n = std::strlen(w);
        if (size_t(end - p) < n || std::memcmp(p, w, n) != 0)
            throw NotMine{};
        p += n;
    }

    // Any value, checked and passed over; nesting only to a sane depth.
    void skipValue(int depth = 0)
    {
        const char c = peek();
        if (c == '"') {
            ++p;
            string();
        } else if (c == '{' || c == '[') {
            // Each nested level is one more recursive call, so this bound keeps a deeply nested
            // body from using up the stack.
            if (depth > 32)
                throw NotMine{};
            ++p;
            const char close = c == '{' ? '}' : ']';
            // An empty container is settled before the loop, which expects an element each time.
            // That is also why a trailing comma fails: after it, the closing bracket is taken for
            // a value.
            if (takeIf(close))
                return;
            do {
                if (c == '{') {
                    take('"');
                    string();
                    take(':');
                }
                skipValue(depth + 1);
            } while (takeIf(','));
            take(close);
        } else if (c == 't') {
            word("true");
        } else if (c == 'f') {
            word("false");
        } else if (c == 'n') {
            word("null");
        } else {
            // Whatever starts none of the other forms ends here, and number throws unless a minus
            // or a digit comes first.
            number();
        }
    }

    Value value()
    {
        Value v;
        const char c = peek();
        if (c == '"') {
            ++p;
            v.kind = Value::text;
            v.str = string();
        } else if (c == 't' || c == 'f') {
            word(c == 't' ? "true" : "false");
            v.kind = Value::boolean;
            v.flag = c == 't';
        } else if (c == 'n') {
            // The kind stays none, so null reads like an absent key.
            word("null");
        } else if (c == '-' || isDigit(c)) {
            const std::optional<qint64> n = number();
            if (!n)
                throw NotMine{}; // whether a double counts as an integer is the general reader's call
            v.kind = Value::integer;
            v.number = *n;
        } else {
            // An object or array under a known key is checked and passed over with the kind left
            // at none; any other character throws in there.
            skipValue();
        }
        return v;
    }

    // Both point into the body given to the constructor, which must outlive the scanner and each
    // Text taken from it. p never goes beyond end.
    const char *p;
    const char *end;

private:
    static bool isDigit(char c) { return c >= '0' && c <= '9'; }

    // Passes over printable ASCII other than '"' and '\\', most of a listing's bytes.
    void skipOrdinary()
    {
#if defined(__SSE2__)
        const __m128i quote = _mm_set1_epi8('"');
        const __m128i backslash = _mm_set1_epi8('\\');
        const __m128i space = _mm_set1_epi8(0x20);
        // A block is loaded only while sixteen bytes remain, so the load stays inside the body.
        // The loop below handles the shorter rest.
        while (end - p >= 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
            // Signed: bytes of 0x80 and above count as below a space as well.
            const __m128i special = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                                 _mm_cmplt_epi8(v, space));
            // One bit for each byte, the lowest for the first: with a quote as the ninth byte and
            // nothing special before it, the lowest set bit is 8 and p moves eight bytes, onto the
            // quote.
            const int mask = _mm_movemask_epi8(special);
            if (mask != 0) {
                p += __builtin_ctz(unsigned(mask));
                return;
            }
            p += 16;
        }
#endif
        // Stops at the same bytes as the block test above; the two conditions must stay alike, or
        // the result would depend on where a block happens to end.
        while (p < end) {
            const auto c = static_cast<unsigned char>(*p);
            if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80)
                return;
            ++p;
        }
    }

    static unsigned hex4(const char *h)
    {
        // Reads four bytes without a bounds check; the caller has made sure they are there. 00e9
        // gives 0xE9, in either letter case.
        unsigned v = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = h[i];
            v <<= 4;
            if (c >= '0' && c <= '9')
                v |= unsigned(c - '0');
            else if (c >= 'a' && c <= 'f')
                v |= unsigned(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                v |= unsigned(c - 'A' + 10);
            else
                throw NotMine{};
        }
        return v;
    }

    // The length of a well-formed UTF-8 sequence (no overlong forms, no surrogates, at most U+10FFFF).
    qsizetype utf8Length(const char *s) const
    {
        // Looking past the end of the body throws, so a sequence cut off by the end is refused and
        // not read beyond it.
        const auto b = [&](qsizetype i) -> unsigned {
            if (s + i >= end)
                throw NotMine{};
            return static_cast<unsigned char>(s[i]);
        };
        const unsigned c0 = b(0);
        const auto cont = [&](qsizetype i, unsigned lo = 0x80, unsigned hi = 0xBF) {
            const unsigned c = b(i);
            if (c < lo || c > hi)
                throw NotMine{};
        };
        // 0xC0 and 0xC1 could only begin overlong forms of ASCII, so two-byte sequences start at
        // 0xC2.
        if (c0 >= 0xC2 && c0 <= 0xDF) {
            cont(1);
            return 2;
        }
        if (c0 >= 0xE0 && c0 <= 0xEF) {
            // The second byte carries the special limits: after 0xE0 a value below 0xA0 would be
            // overlong, and after 0xED one above 0x9F would be a surrogate.
            cont(1, c0 == 0xE0 ? 0xA0 : 0x80, c0 == 0xED ? 0x9F : 0xBF);
            cont(2);
            return 3;
        }
        if (c0 >= 0xF0 && c0 <= 0xF4) {
            // After 0xF0 a value below 0x90 would be overlong; after 0xF4 one above 0x8F would
            // pass U+10FFFF.
            cont(1, c0 == 0xF0 ? 0x90 : 0x80, c0 == 0xF4 ? 0x8F : 0xBF);
            cont(2);
            cont(3);
            return 4;
        }
        throw NotMine{};
    }
};

Key keyOf(const Text &t)
{
    if (!t.plain)
        return Key::other; // an escaped key could spell a known one: not this reader's case
    const auto is = [&](const char *k) {
        return qsizetype(std::strlen(k)) == t.length && std::memcmp(t.begin, k, size_t(t.length)) == 0;
    };
    // The length picks the few candidates, so most unknown keys cost no comparison of bytes. A new
    // key must go under the case of its own length, or it is never found.
    switch (t.length) {
    case 4:
        if (is("path"))
            return Key::path;
        if (is("name"))
            return Key::name;
        if (is("type"))
            return Key::type;
        if (is("size"))
            return Key::size;
        break;
    case 6:
        if (is("is_dir"))
            return Key::isDir;
        break;
    case 8:
        if (is("size_str"))
            return Key::sizeStr;
        break;
    case 10:
        if (is("mod_at_str"))
            return Key::modAt;
        break;
    case 12:
        if (is("contains_num"))
            return Key::containsNum;
        break;
    default:
        break;
    }
    return Key::other;
}

void appendUtf8(QByteArray &out, unsigned cp)
{
    if (cp < 0x80) {
        out.append(char(cp));
    } else if (cp < 0x800) {
        out.append(char(0xC0 | (cp >> 6)));
        out.append(char(0x80 | (cp & 0x3F)));
    } else {
        out.append(char(0xE0 | (cp >> 12)));
        out.append(char(0x80 | ((cp >> 6) & 0x3F)));
        out.append(char(0x80 | (cp & 0x3F)));
    }
}

QString decode(const Text &t)
{
    // ASCII bytes mean the same in Latin-1 and UTF-8, so pure ASCII takes the simpler conversion.
    if (t.plain)
        return t.ascii ? QString::fromLatin1(t.begin, t.length) : QString::fromUtf8(t.begin, t.length);
    // Rebuilds the text as UTF-8 with its escapes resolved and converts it in one go, so raw
    // multi-byte characters and escaped ones can stand side by side. The decoded form is never
    // longer than the escaped one, so the reserved room is enough.
    QByteArray out;
    out.reserve(t.length);
    for (const char *s = t.begin, *e = t.begin + t.length; s < e; ++s) {
        if (*s != '\\') {
            out.append(*s);
            continue;
        }
        ++s;
        switch (*s) {
        case 'b': out.append('\b'); break;
        case 'f': out.append('\f'); break;
        case 'n': out.append('\n'); break;
        case 'r': out.append('\r'); break;
        case 't': out.append('\t'); break;
        case 'u': {
            unsigned cp = 0;
            for (int i = 1; i <= 4; ++i) {
                const char c = s[i];
                // The four digits were checked while scanning, so what is above '9' is a letter,
                // and setting bit 0x20 makes it lower case.
                cp = (cp << 4) | unsigned(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
            }
            appendUtf8(out, cp);
            // Leaves s on the last hex digit; the loop's increment moves past it.
            s += 4;
            break;
        }
        default: out.append(*s); break; // '"', '\\' and '/'
        }
    }
    return QString::fromUtf8(out);
}

std::optional<QString> textOf(const Value &v)
{
    // A value of another kind gives none, not an error: a numeric name leaves the field empty.
    return v.kind == Value::text ? std::optional<QString>(decode(v.str)) : std::nullopt;
}

std::optional<qint64> integerOf(const Value &v)
{
    return v.kind == Value::integer ? std::optional<qint64>(v.number) : std::nullopt;
}

} // namespace

std::optional<PathItemList> ListingReader::read(const QByteArray &body, const std::shared_ptr<Server> &server)
{
    try {
        Scanner in(body);
        in.take('[');
        PathItemList items;
        // A rough guess keeps the list from growing step by step.
        items.reserve(body.size() / 160);
        if (!in.takeIf(']')) {
            do {
                in.take('{');
                // Fresh for each object, so no value is carried over from the item before.
                Value values[int(Key::other)];
                unsigned seen = 0;
                if (!in.takeIf('}')) {
                    do {
                        in.take('"');
                        const Key key = keyOf(in.string());
                        in.take(':');
                        if (key == Key::other) {
                            in.skipValue();
                            // In a do-while loop, continue goes to the condition, so the comma
                            // after the skipped value is still taken.
                            continue;
                        }
                        const unsigned bit = 1u << int(key);
                        if (seen & bit)
                            throw NotMine{}; // which of two wins is the general reader's call
                        seen |= bit;
                        values[int(key)] = in.value();
                    } while (in.takeIf(','));
                    in.take('}');
                }
                const Value &isDir = values[int(Key::isDir)];
                // Needed before the record can be built, since it decides which of the other
                // values are used. Absent, null or non-boolean, it makes the reader give up.
                if (isDir.kind != Value::boolean)
                    throw NotMine{};
                auto item = std::make_shared<PathItem>(isDir.flag, false);
                item->path = textOf(values[int(Key::path)]);
                item->name = textOf(values[int(Key::name)]);
                item->modAt = textOf(values[int(Key::modAt)]);
                item->server.set(server);
                // The values of the other kind are dropped: a size sent for a folder or a count
                // sent for a file does not reach the record.
                if (item->isFolder) {
                    item->containsNum = integerOf(values[int(Key::containsNum)]);
                } else {
                    item->size = textOf(values[int(Key::sizeStr)]);
                    item->sizeInt = integerOf(values[int(Key::size)]);
                    item->type = textOf(values[int(Key::type)]);
                }
                items.append(std::move(item));
            } while (in.takeIf(','));
            in.take(']');
        }
        // Whitespace may follow the closing bracket; anything else means the body is not one plain
        // list.
        if (!in.atEnd())
            throw NotMine{};
        return items;
    } catch (const NotMine &) {
        return std::nullopt;
    }
}

} // namespace varnok
