/*
 * Checks a text for well-formed XML in two passes: first every byte as UTF-8 and as an allowed
 * character, then the markup by recursive descent from the root element. Both passes move one
 * shared position, and each step leaves it just past what it accepted. A step that fails records
 * the fault and returns false, which its callers pass up at once. A document type or a processing
 * instruction other than the opening declaration is refused.
 */
#include "xml_check.h"

#include <cctype>
#include <set>

namespace testing_support {
namespace {

class Reader {
public:
    explicit Reader(const std::string& text) : text_(text) {}

    // The skipping steps return nothing useful here; a comment left open is recorded, and
    // element() then fails at the same place without replacing that fault.
    std::string fault()
    {
        if (!characters_allowed()) return fault_;
        if (starts("<?xml")) skip_past("?>");
        skip_misc();
        if (!element()) return fault_;
        skip_misc();
        if (fault_.empty() && at_ != text_.size()) fail("something after the root element");
        return fault_;
    }

private:
    bool fail(const std::string& what)
    {
        // The first fault wins, so the byte reported is where the trouble began. Returning false
        // lets a caller record and leave in one statement.
        if (fault_.empty()) fault_ = what + " at byte " + std::to_string(at_);
        return false;
    }
    // The position may equal the size, where nothing matches, but must not pass it: compare would
    // throw.
    bool starts(const char* s) const { return text_.compare(at_, std::char_traits<char>::length(s), s) == 0; }
    void skip_spaces()
    {
        while (at_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[at_]))) ++at_;
    }
    bool skip_past(const char* end)
    {
        std::size_t found = text_.find(end, at_);
        if (found == std::string::npos) return fail(std::string("no ") + end);
        at_ = found + std::char_traits<char>::length(end);
        return true;
    }
    // Spaces and comments between the prolog, the root and the end.
    void skip_misc()
    {
        for (skip_spaces(); starts("<!--"); skip_spaces())
            if (!skip_past("-->")) return;
    }

    // Every byte valid UTF-8 and a character XML allows.
    bool characters_allowed()
    {
        for (at_ = 0; at_ < text_.size();) {
            auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text_[i]); };
            unsigned char lead = byte(at_);
            // Bytes 0x80 to 0xc1 get length 0 and are refused: they are continuation bytes, or
            // leads that could only begin an overlong form.
            std::size_t length = lead < 0x80 ? 1 : lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc2 ? 2 : 0;
            if (length == 0 || lead > 0xf4 || at_ + length > text_.size()) return fail("a byte that is not UTF-8");
            // The mask keeps the payload of the lead, 0x1f for two bytes, 0x0f for three, 0x07 for
            // four. The bytes c3 a9 give 3, then 3 << 6 | 0x29, which is 0xe9.
            unsigned long code = length == 1 ? lead : lead & (0x7f >> length);
            for (std::size_t i = 1; i < length; ++i) {
                if ((byte(at_ + i) & 0xc0) != 0x80) return fail("a byte that is not UTF-8");
                code = code << 6 | (byte(at_ + i) & 0x3f);
            }
            // The smallest code that needs each length, indexed by length. It catches overlong
            // forms: e0 80 af decodes to 0x2f, below 0x800.
            const unsigned long least[] = {0, 0, 0x80, 0x800, 0x10000};
            bool allowed = code == '\t' || code == '\n' || code == '\r' || (code >= 0x20 && code < 0xd800) ||
                           (code > 0xdfff && code < 0xfffe) || (code >= 0x10000 && code <= 0x10ffff);
            if (code < least[length] || !allowed) return fail("a character XML does not allow");
            at_ += length;
        }
        // Back to the start for the markup pass.
        at_ = 0;
        return true;
    }

    bool name(std::string* out)
    {
        std::size_t begin = at_;
        // Every byte from 0x80 up counts as part of a name, which accepts more than XML does; the
        // bytes are known to be valid UTF-8 by now.
        auto name_char = [](unsigned char c) { return std::isalnum(c) || c == '_' || c == ':' || c == '-' || c == '.' || c >= 0x80; };
        if (at_ >= text_.size() || std::isdigit(static_cast<unsigned char>(text_[at_])) || text_[at_] == '-' ||
            text_[at_] == '.')
            return fail("no name");
        while (at_ < text_.size() && name_char(static_cast<unsigned char>(text_[at_]))) ++at_;
        if (at_ == begin) return fail("no name");
        *out = text_.substr(begin, at_ - begin);
        return true;
    }

    // At '&': a reference to one of the five entities or to a character.
    bool reference()
    {
        std::size_t end = text_.find(';', at_);
        if (end == std::string::npos) return fail("a & with no ;");
        std::string ref = text_.substr(at_ + 1, end - at_ - 1);
        static const std::set<std::string> known = {"lt", "gt", "amp", "quot", "apos"};
        bool ok = known.count(ref) != 0;
        if (!ok && ref.size() > 1 && ref[0] == '#') {
            bool hex = ref[1] == 'x';
            // For "&#x41;" ref is "#x41" and the digits are "41". "&#x;" leaves no digits and is
            // refused. Only the digits are checked, not the character they stand for.
            std::string digits = ref.substr(hex ? 2 : 1);
            ok = !digits.empty() && digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") ==
                                        std::string::npos;
        }
        if (!ok) return fail("an unknown reference &" + ref + ";");
        at_ = end + 1;
        return true;
    }

    bool attribute_value()
    {
        if (at_ >= text_.size() || (text_[at_] != '\'' && text_[at_] != '"')) return fail("an unquoted value");
        char quote = text_[at_++];
        // Only the quote that opened the value closes it, so the other kind may stand inside.
        while (at_ < text_.size() && text_[at_] != quote) {
            if (text_[at_] == '<') return fail("a < in a value");
            if (text_[at_] == '&') {
                if (!reference()) return false;
            } else {
                ++at_;
            }
        }
        if (at_ >= text_.size()) return fail("a value not closed");
        ++at_;
        return true;
    }

    // At '<': a whole element with all it holds.
    bool element()
    {
        // Calls itself for each child, so the stack grows with the depth of nesting.
        if (!starts("<")) return fail("no element");
        ++at_;
        std::string tag;
        if (!name(&tag)) return false;
        std::set<std::string> attributes;
        for (;;) {
            std::size_t before = at_;
            skip_spaces();
            if (starts("/>")) {
                at_ += 2;
                return true;
            }
            if (starts(">")) break;
            // The position has not moved, so no space came before this attribute, as with c in <a
            // b="1"c="2">.
            if (at_ == before) return fail("no space before an attribute");
            std::string attribute;
            if (!name(&attribute)) return false;
            if (!attributes.insert(attribute).second) return fail("attribute " + attribute + " twice");
            skip_spaces();
            if (!starts("=")) return fail("no = after " + attribute);
            ++at_;
            skip_spaces();
            if (!attribute_value()) return false;
        }
        ++at_;
        while (at_ < text_.size()) {
            // The longer openings are tried before the plain "<", which would otherwise take an
            // end tag, a comment or a CDATA section for a child element.
            if (starts("</")) {
                at_ += 2;
                std::string end;
                if (!name(&end)) return false;
                // Children consume their own end tags, so one met here must belong to this
                // element.
                if (end != tag) return fail("</" + end + "> closes <" + tag + ">");
                skip_spaces();
                if (!starts(">")) return fail("an end tag not closed");
                ++at_;
                return true;
            }
            if (starts("<!--")) {
                if (!skip_past("-->")) return false;
            } else if (starts("<![CDATA[")) {
                if (!skip_past("]]>")) return false;
            } else if (starts("<")) {
                if (!element()) return false;
            } else if (starts("&")) {
                if (!reference()) return false;
            } else if (starts("]]>")) {
                return fail("]]> in text");
            } else {
                ++at_;
            }
        }
        return fail("<" + tag + "> not closed");
    }

    // A reference, not a copy: the text must outlive the reader.
    const std::string& text_;
    std::size_t at_ = 0;
    std::string fault_;
};

}  // namespace

std::string xml_fault(const std::string& text) { return Reader(text).fault(); }

}  // namespace testing_support
