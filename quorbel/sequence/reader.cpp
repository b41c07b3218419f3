// The sequence file reader. yaml-cpp's event parser builds a small tree that
// keeps every node's place and the scalars' text as written, so that numbers
// in hexadecimal fields are never converted by YAML, duplicate keys are
// seen, and nesting and aliases are bounded before anything else runs.
#include "quorbel/sequence/reader.h"
#include "quorbel/protocol/names.h"

#include "quorbel/definitions/fields.h"
#include "quorbel/protocol/frame.h"
#include "quorbel/sequence/run_logic.h"
#include "quorbel/sequence/shown.h"
#include "quorbel/transmit/hex_field.h"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/parser.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace sequence {

namespace {

// Deeper than any sequence goes (the answers of an expectation lie six
// levels down); the tree and its walk stay far from any stack limit.
constexpr std::size_t kMaxDepth = 64;

// A map node holds keys and values in turn, so TreeBuilder::Add compares its child count with 2 *
// 64 = 128 and refuses the 65th key. The fields maps count too. The bound also keeps the duplicate
// checks in MapOf and FieldEntries short, which compare each new key with all earlier ones.
constexpr std::size_t kMaxMapKeys = 64;
// A sequence holds at most this many steps (a repeat step is for long runs),
// and a file at most this many nodes: what reading a file may hold stays
// some hundred MB, whatever its shape.
constexpr std::size_t kMaxListEntries = 200000;
// Counts keys as well as values, lists and maps; the root alone is not counted.
constexpr std::size_t kMaxNodes = 4000000;
constexpr double kMaxMs = 3600000;        // an hour, for waits and bounds
// Fits an int, so Repeat can narrow the checked period without loss.
constexpr std::int64_t kMaxPeriodMs = 1000000;
// Also the upper bound of a repeat's duration in ms and of the counted limits.
constexpr std::uint64_t kMaxSends = 1000000000; // of one repetition
// Fits an int, which is what Expect::count is cast to in ReadExpect.
constexpr std::uint64_t kMaxAnswers = 100000;   // expected of one send
constexpr std::size_t kMaxCaptureName = 64;

// A fault somewhere in the file; the first one ends reading.
struct Failure {
    // A place whose line is 0 or less means the file as a whole; ReadError::Text then prints no
    // line and column.
    Place place;
    std::string message;
};

// Throws through the yaml-cpp callbacks and the whole reader up to ReadSequenceText, which turns
// the Failure into the result's error. Failure is not derived from YAML::Exception, so the catch
// in Parse lets it pass with its own place. Functions that return a value may end in this call
// because it never returns.
[[noreturn]] void Fail(Place place, std::string message)
{
    throw Failure{place, std::move(message)};
}

// Locale-free classes: bytes from 128 on are neither.
bool IsHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool IsAlphanumeric(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char Lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Of two places, the one further down the file.
Place Later(Place a, Place b)
{
    // When two keys exclude each other the fault is placed at the one met second, whichever that
    // is: of 3:5 and 3:9 it is 3:9. Equal places give b.
    return (a.line > b.line || (a.line == b.line && a.column > b.column)) ? a : b;
}

// yaml-cpp counts lines and columns from 0, places count from 1. Its null mark of -1, -1 becomes
// 0, 0, which ReadError::Text prints without a place.
Place PlaceOf(const YAML::Mark &mark)
{
    return {mark.line + 1, mark.column + 1};
}

// ---------------------------------------------------------------------------
// The tree

struct Node {
    // Null is an empty or null value that was written down; a key that is absent has no node at
    // all, and Entries::Find gives nullptr for it.
    enum class Kind { Null, Scalar, List, Map } kind = Kind::Null;
    Place place;
    std::string text; // a scalar's text as written
    bool plain = false; // an unquoted scalar without a tag: YAML may read it as a number
    // Even indexes are keys and odd ones their values, so the value of children[i] is children[i +
    // 1]. A list simply holds its entries in order.
    std::vector<Node> children; // a map's keys and values in turn
};

// Turns the parser's events, which come in document order, into the Node tree. Each event adds a
// node to the innermost open collection; a start event also puts the new node on open_, and its
// end event takes it off again. Limits are checked before a node is added, so a fault ends parsing
// at once instead of after the whole file is held.
class TreeBuilder : public YAML::EventHandler {
public:
    Node root;
    // Set by the first node added; Parse refuses a document that leaves it false.
    bool haveRoot = false;

    void OnDocumentStart(const YAML::Mark &) override {}
    void OnDocumentEnd() override {}

    void OnNull(const YAML::Mark &mark, YAML::anchor_t) override
    {
        // Add has already put the null into its parent, so an even child count means that it is a
        // value: after one key and its null the count is 2 and the key is children[0]. An odd
        // count means the null is itself a key, which keeps the mark it came with.
        Node &n = Add(Node::Kind::Null, mark);
        // An empty value has no place of its own: yaml-cpp gives where the
        // next token starts. Its key is where it belongs.
        if (!open_.empty() && open_.back()->kind == Node::Kind::Map && open_.back()->children.size() % 2 == 0)
            n.place = open_.back()->children[open_.back()->children.size() - 2].place;
    }
    void OnAlias(const YAML::Mark &mark, YAML::anchor_t) override
    {
        // Without aliases each node of the tree is written out in the text, so a short file cannot
        // unfold into a huge tree.
        Fail(PlaceOf(mark), "expected a value written out; aliases (*name) are not read in a sequence file");
    }
    void OnScalar(const YAML::Mark &mark, const std::string &tag, YAML::anchor_t, const std::string &value) override
    {
        Node &n = Add(Node::Kind::Scalar, mark);
        n.text = value;
        // yaml-cpp gives an unquoted scalar without a tag the tag "?" and a quoted one "!". Text,
        // FiniteNumber and Whole depend on this to tell 12 from "12".
        n.plain = tag == "?";
    }
    void OnSequenceStart(const YAML::Mark &mark, const std::string &, YAML::anchor_t, YAML::EmitterStyle::value) override
    {
        // The node must be in its parent before it is opened, since open_ keeps its address there.
        Open(Add(Node::Kind::List, mark), mark);
    }
    void OnSequenceEnd() override { open_.pop_back(); }
    void OnMapStart(const YAML::Mark &mark, const std::string &, YAML::anchor_t, YAML::EmitterStyle::value) override
    {
        Open(Add(Node::Kind::Map, mark), mark);
    }
    void OnMapEnd() override { open_.pop_back(); }

private:
    // Only the innermost open node grows, so pointers to the open ones stay
    // valid.
    std::vector<Node *> open_;
    // Over the whole document, not for one collection; it never goes down.
    std::size_t nodes_ = 0;

    // The reference returned holds only until the next node is added to the same parent, whose
    // vector may then move its children. Those children are closed by then, so no pointer in open_
    // refers to them.
    Node &Add(Node::Kind kind, const YAML::Mark &mark)
    {
        Node *n;
        // Nothing is open only when the root arrives; all later nodes of the document lie inside
        // it.
        if (open_.empty()) {
            root = Node{};
            haveRoot = true;
            n = &root;
        } else {
            Node &parent = *open_.back();
            // No map of the format has more keys; a file of one huge map
            // stops here instead of being held whole.
            if (parent.kind == Node::Kind::Map && parent.children.size() == 2 * kMaxMapKeys)
                Fail(PlaceOf(mark), "more than " + std::to_string(kMaxMapKeys) +
                                        " keys in one map; no map of a sequence file has more than 8");
            if (parent.kind == Node::Kind::List && parent.children.size() == kMaxListEntries)
                Fail(PlaceOf(mark), "more than " + std::to_string(kMaxListEntries) +
                                        " entries in one list; a repeat step sends a frame many times");
            // Counted before the node is made, so the tree never holds more than kMaxNodes nodes
            // below the root.
            if (++nodes_ > kMaxNodes)
                Fail(PlaceOf(mark), "more than " + std::to_string(kMaxNodes) + " values in one file");
            n = &parent.children.emplace_back();
        }
        n->kind = kind;
        n->place = PlaceOf(mark);
        return *n;
    }
    void Open(Node &n, const YAML::Mark &mark)
    {
        // Checked before the push: 64 collections may be open at once and the 65th is refused. The
        // depth of the tree, and with it the recursion when it is destroyed, is bounded by this.
        if (open_.size() == kMaxDepth)
            Fail(PlaceOf(mark), "nested deeper than " + std::to_string(kMaxDepth) +
                                    " levels; a sequence file is a map of steps, each a map");
        open_.push_back(&n);
    }
};

// Only the start of a second document matters: it is refused.
class SecondDocument : public YAML::EventHandler {
public:
    // Thrown at the start event, before any content of the second document is handled. When there
    // is no second document the parser sends no event and nothing happens.
    void OnDocumentStart(const YAML::Mark &mark) override
    {
        Fail(PlaceOf(mark), "expected one YAML document; a second one begins here");
    }
    void OnDocumentEnd() override {}
    void OnNull(const YAML::Mark &, YAML::anchor_t) override {}
    void OnAlias(const YAML::Mark &, YAML::anchor_t) override {}
    void OnScalar(const YAML::Mark &, const std::string &, YAML::anchor_t, const std::string &) override {}
    void OnSequenceStart(const YAML::Mark &, const std::string &, YAML::anchor_t, YAML::EmitterStyle::value) override {}
    void OnSequenceEnd() override {}
    void OnMapStart(const YAML::Mark &, const std::string &, YAML::anchor_t, YAML::EmitterStyle::value) override {}
    void OnMapEnd() override {}
};

// Bytes YAML does not allow in a file, and encodings yaml-cpp would convert
// (every byte of a sequence file is kept as it stands).
void CheckBytes(std::string_view text)
{
    const auto starts = [&](std::string_view bom) { return text.substr(0, bom.size()) == bom; };
    // The mark of UTF-32 in little-endian order begins with FF FE as well and is caught here; the
    // big-endian one begins with zero bytes, which the control byte check below refuses. A UTF-8
    // mark passes. The lengths are given so that the views do not depend on a terminating zero.
    if (starts(std::string_view("\xFE\xFF", 2)) || starts(std::string_view("\xFF\xFE", 2)))
        Fail({1, 1}, "expected UTF-8 or single-byte text; this file is UTF-16 or UTF-32");
    // Columns count bytes, not characters, as in PlaceAt.
    int line = 1, column = 1;
    for (const char c : text) {
        // Where char is signed, a byte from 128 on would be negative and pass for a control byte
        // below 0x20; the cast prevents that.
        const auto b = static_cast<unsigned char>(c);
        if (b == '\n') {
            ++line;
            column = 1;
            continue;
        }
        if ((b < 0x20 && b != '\t' && b != '\r') || b == 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "0x%02X", b);
            // hex + 2 skips the "0x", so that byte 0x07 is reported as 0x07 and the advice reads
            // "\x07".
            Fail({line, column}, std::string("expected text; control byte ") + hex +
                                     " is not allowed in a YAML file (write it as \"\\x" + (hex + 2) + "\")");
        }
        ++column;
    }
}

// yaml-cpp holds every token of a flow collection that stands inside
// another one ("[[...", "[{a: [...]}]") until it closes, some hundred bytes
// each: a long one would take gigabytes. Such collections are found here,
// before parsing, by a light reading of YAML's structure (quotes, comments,
// block scalars, where a node starts), and limited in length and depth.
constexpr std::size_t kMaxInnerFlowBytes = 64 << 10;

// Reads the text once from front to back and has no result but a Failure. Run goes line by line
// and steps over block scalars, Node reads the rest of a line from where a node may start, and
// Flow follows a bracketed collection over as many lines as it takes. Malformed YAML is mostly
// passed over here and left to the parser, which runs afterwards.
class FlowCheck {
public:
    explicit FlowCheck(std::string_view text) : t_(text) {}

    void Run()
    {
        // npos means that no block scalar is open.
        std::size_t blockIndent = std::string_view::npos; // of the line that opened a block scalar
        while (i_ < t_.size()) {
            const std::size_t lineStart = i_;
            std::size_t indent = 0;
            while (i_ < t_.size() && t_[i_] == ' ')
                ++i_, ++indent;
            if (blockIndent != std::string_view::npos) {
                // Text of a block scalar is skipped unread, because brackets and quotes in it mean
                // nothing. A line belongs to it while it is blank or indented deeper than the line
                // that opened it: opened at indent 2, lines with three or more spaces are skipped,
                // and one with two ends it and is read as structure.
                const bool blank = i_ >= t_.size() || t_[i_] == '\n' || t_[i_] == '\r';
                if (blank || indent > blockIndent) {
                    SkipLine();
                    continue;
                }
                blockIndent = std::string_view::npos;
            }
            if (Node(lineStart == 0 || t_[lineStart - 1] == '\n'))
                blockIndent = indent;
        }
    }

private:
    std::string_view t_;
    std::size_t i_ = 0;

    bool At(char c) const { return i_ < t_.size() && t_[i_] == c; }
    bool SpaceOrEnd(std::size_t k) const
    {
        // The end of the text counts as white space, so an indicator such as '-' or ':' is also
        // seen when it is the last character.
        return k >= t_.size() || t_[k] == ' ' || t_[k] == '\t' || t_[k] == '\n' || t_[k] == '\r';
    }
    void SkipLine()
    {
        while (i_ < t_.size() && t_[i_] != '\n')
            ++i_;
        // The newline is taken too, so that Run goes on at the start of the next line.
        if (i_ < t_.size())
            ++i_;
    }
    void SkipSpaces()
    {
        while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\t'))
            ++i_;
    }
    void SkipQuoted()
    {
        // Starts on the opening quote and ends just behind the closing one. Without a closing
        // quote it runs to the end of the text and leaves the complaint to the parser.
        const char quote = t_[i_++];
        while (i_ < t_.size()) {
            const char c = t_[i_++];
            // A backslash escapes only in double quotes: in "a\"b" the character after it is
            // stepped over, so the inner quote does not end the scalar. This step can leave i_ one
            // past the end, which is why the loops compare with < and >= rather than for equality.
            if (quote == '"' && c == '\\')
                ++i_;
            else if (c == quote && !(quote == '\'' && At('\'')))
                return;
            else if (c == quote)
                ++i_; // '' in a single-quoted scalar
        }
    }

    // The rest of a line of block context from a place where a node may
    // start. True when it opens a block scalar.
    bool Node(bool lineStart)
    {
        // A document marker may be followed by a node on its own line, so reading goes on behind
        // it.
        if (lineStart && (t_.substr(i_, 3) == "---" || t_.substr(i_, 3) == "...") && SpaceOrEnd(i_ + 3))
            i_ += 3;
        // Each round takes one indicator, one anchor or tag, or one key with its colon, after
        // which a node may start again. In "- - key: [" the rounds take '-', '-' and "key:", and
        // the fourth finds the flow collection.
        for (;;) {
            SkipSpaces();
            if (i_ >= t_.size())
                return false;
            const char c = t_[i_];
            if (c == '\n') {
                ++i_;
                return false;
            }
            // Only an indicator when white space follows: "-5" and ":x" begin plain scalars.
            if ((c == '-' || c == '?' || c == ':') && SpaceOrEnd(i_ + 1)) {
                ++i_;
                continue;
            }
            // An anchor or a tag stands before its node, so "&a [" must still find the bracket
            // that comes after it.
            if (c == '&' || c == '!') {
                while (!SpaceOrEnd(i_))
                    ++i_;
                continue;
            }
            if (c == '#') {
                SkipLine();
                return false;
            }
            // The rest of the line holds at most the scalar's header or a comment. Returning true
            // makes Run remember this line's indent.
            if (c == '|' || c == '>') {
                SkipLine();
                return true;
            }
            // A bracket or a quote counts only here, where a node starts. In the middle of a plain
            // scalar such as a[[b it is ordinary text and the loop below passes over it.
            if (c == '[' || c == '{')
                Flow();
            else if (c == '"' || c == '\'')
                SkipQuoted();
            // A plain scalar, or what follows a collection or a quote, up
            // to a value's colon or a comment.
            bool value = false;
            while (i_ < t_.size() && t_[i_] != '\n') {
                // The colon of a key needs white space or the end behind it, so 12:30 stays one
                // scalar while "key: [" leads to another round.
                if (t_[i_] == ':' && SpaceOrEnd(i_ + 1)) {
                    ++i_;
                    value = true;
                    break;
                }
                // A '#' starts a comment only after white space; a#b is text.
                if (t_[i_] == '#' && i_ > 0 && (t_[i_ - 1] == ' ' || t_[i_ - 1] == '\t')) {
                    SkipLine();
                    return false;
                }
                ++i_;
            }
            // No colon was found, so the line is finished; its newline is taken and Run gets
            // control back at the next line.
            if (!value) {
                if (i_ < t_.size())
                    ++i_;
                return false;
            }
        }
    }

    // A flow collection from its opening bracket to its closing one.
    void Flow()
    {
        // Positions of the brackets still open, outermost first. open[1] is the collection
        // directly inside the outermost one, and it encloses everything nested deeper, so
        // measuring it alone covers them all.
        std::vector<std::size_t> open;
        // The last character that was not white space. It tells whether a node may start at a
        // quote; the initial value stands for the opening bracket the first round reads.
        char previous = '[';
        while (i_ < t_.size()) {
            const char c = t_[i_];
            if (c == '[' || c == '{') {
                open.push_back(i_);
                if (open.size() > kMaxDepth)
                    Fail(PlaceAt(i_), "nested deeper than " + std::to_string(kMaxDepth) +
                                          " levels; a sequence file is a map of steps, each a map");
            } else if (c == ']' || c == '}') {
                // The first character read is the opening bracket, so the list is not empty here.
                // Whether the kinds of bracket match is not looked at; the parser does that.
                open.pop_back();
                if (open.empty()) {
                    ++i_;
                    return;
                }
            } else if ((c == '"' || c == '\'') &&
                       (previous == '[' || previous == '{' || previous == ',' || previous == ':' || previous == '?')) {
                // Brackets inside quotes must not count. An apostrophe within a plain scalar, as
                // in [it's], is not preceded by an indicator and so opens nothing.
                SkipQuoted();
                // Any character that is not an indicator will do: a quote that follows a quoted
                // scalar directly starts no new one.
                previous = 'x';
                continue;
            } else if (c == '#' && (t_[i_ - 1] == ' ' || t_[i_ - 1] == '\t' || t_[i_ - 1] == '\n')) {
                while (i_ < t_.size() && t_[i_] != '\n')
                    ++i_;
                continue;
            }
            // The outermost collection may be of any length; each collection inside it is measured
            // on its own from its opening bracket. Having got past 64 << 10 = 65536 bytes from
            // there with the bracket still open is too long. The fault is placed at that bracket,
            // since the end may not exist.
            if (open.size() >= 2 && i_ - open[1] > kMaxInnerFlowBytes)
                Fail(PlaceAt(open[1]), "a [...] or {...} inside another may span at most " +
                                           std::to_string(kMaxInnerFlowBytes >> 10) +
                                           " KiB; write long lists as block lists (\"- \" entries)");
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
                previous = c;
            ++i_;
        }
    }

    // Counts from the start of the text, which is affordable because it is called only to report a
    // fault, and the first fault ends reading.
    Place PlaceAt(std::size_t pos) const
    {
        Place p{1, 1};
        for (std::size_t k = 0; k < pos; ++k) {
            if (t_[k] == '\n') {
                ++p.line;
                p.column = 1;
            } else {
                ++p.column;
            }
        }
        return p;
    }
};

Node Parse(std::string_view text)
{
    // The order matters: FlowCheck has to limit the flow collections before yaml-cpp sees the
    // text, and the byte check comes before both so that text in UTF-16 is reported as such and
    // not as odd syntax.
    CheckBytes(text);
    FlowCheck(text).Run();
    std::istringstream in{std::string(text)};
    try {
        YAML::Parser parser(in);
        TreeBuilder builder;
        // False from the parser, or a document without any node, means that there is nothing to
        // read. The fault has no place, so it is reported for the file as a whole.
        if (!parser.HandleNextDocument(builder) || !builder.haveRoot)
            Fail({}, "the file holds no YAML document; expected a map with definitions and steps");
        // The parser stops after one document, so it is asked once more. Its answer is not needed:
        // a further document fails in the handler, and broken text behind the first one throws
        // like any other syntax fault.
        SecondDocument second;
        parser.HandleNextDocument(second);
        return std::move(builder.root);
    } catch (const YAML::Exception &e) {
        Fail(PlaceOf(e.mark), "YAML syntax: " + e.msg);
    }
}

// ---------------------------------------------------------------------------
// Values

std::string Kinded(const Node &n)
{
    // Completes the sentence "expected ..., not ...". A scalar is shown in quotes and cut after 40
    // bytes, so that a huge value does not fill the message.
    switch (n.kind) {
    case Node::Kind::Null:
        return "nothing";
    case Node::Kind::List:
        return "a list";
    case Node::Kind::Map:
        return "a map";
    case Node::Kind::Scalar:
        break;
    }
    std::string_view t = n.text;
    const bool cut = t.size() > 40;
    return "'" + Shown(t.substr(0, 40)) + (cut ? "...'" : "'");
}

[[noreturn]] void Expected(const Node &n, const std::string &what)
{
    Fail(n.place, "expected " + what + ", not " + Kinded(n));
}

// What YAML would read as a number (or nothing) in an unquoted scalar.
bool LooksLikeNumber(std::string_view t)
{
    // Judges the text only by its look and converts nothing. Text uses it to refuse an unquoted 12
    // or null where words are wanted, as the quoted form must be used for those.
    if (t == "~" || t == "null" || t == "Null" || t == "NULL")
        return true;
    std::string_view s = t;
    if (!s.empty() && (s[0] == '+' || s[0] == '-'))
        s.remove_prefix(1);
    // The infinities may carry a sign, so they are compared without it; .nan takes none and is
    // compared whole.
    if (s == ".inf" || s == ".Inf" || s == ".INF" || t == ".nan" || t == ".NaN" || t == ".NAN")
        return true;
    // A bare "0x" is too short for this branch and ends below as text, because the 'x' is left
    // over after the digit.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'o'))
        return std::all_of(s.begin() + 2, s.end(), [&](char c) {
            return s[1] == 'x' ? IsHexDigit(c) : (c >= '0' && c <= '7');
        });
    std::size_t i = 0, digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9')
        ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9')
            ++i, ++digits;
    }
    // Digits before and after the point count together: "5." and ".5" are numbers, "." and "-" are
    // not.
    if (digits == 0)
        return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            ++i;
        const std::size_t start = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9')
            ++i;
        // An exponent needs digits: 1e5 is a number, while 1e and 1e+ are texts.
        if (i == start)
            return false;
    }
    // Anything left over makes it a text, as in "12 V" or "1.2.3".
    return i == s.size();
}

// A text field: a scalar that is not a number.
std::string Text(const Node &n, const std::string &what)
{
    // So "name: 12" is refused while name: "12" is taken. A quoted empty text passes; callers that
    // need content check for it themselves.
    if (n.kind != Node::Kind::Scalar || (n.plain && LooksLikeNumber(n.text)))
        Expected(n, what + " (a text; quote a number: \"12\")");
    return n.text;
}

// A field that holds a name, a code or bytes: any scalar's text.
std::string Scalar(const Node &n, const std::string &what)
{
    // Codes such as 01 or 1F may be unquoted, because the text is kept as written and never passes
    // through a conversion to a number.
    if (n.kind != Node::Kind::Scalar)
        Expected(n, what);
    return n.text;
}

// Hexadecimal digits with an optional 0x, nothing else.
bool IsHexText(std::string_view t, std::size_t maxDigits)
{
    // The prefix does not count as digits: with at most two allowed, 0x1F passes and 01F does not.
    // A bare 0x is left empty and refused.
    if (t.size() >= 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X'))
        t.remove_prefix(2);
    return !t.empty() && t.size() <= maxDigits &&
           std::all_of(t.begin(), t.end(), IsHexDigit);
}

// An address as the Address box reads it (low 8 bits), but only hex digits.
std::uint8_t Address(const Node &n, const std::string &what)
{
    // npos sets no limit on the digits, so long addresses are accepted and not treated as out of
    // range.
    if (n.kind != Node::Kind::Scalar || !IsHexText(n.text, std::string_view::npos))
        Expected(n, what + " (hexadecimal, such as 01 or 0x1F)");
    return definitions::ParseHexCode(n.text);
}

// A plain scalar of digits, sign, point and exponent that reads whole as a
// finite number: never YAML's conversion (no ".inf", no "0x").
bool FiniteNumber(const Node &n, double &value)
{
    // A quoted "12" is a text and refused as a number.
    if (n.kind != Node::Kind::Scalar || !n.plain)
        return false;
    // std::from_chars does not accept a leading plus sign, so it is taken off first.
    std::string_view t = n.text;
    if (!t.empty() && t[0] == '+')
        t.remove_prefix(1);
    // std::from_chars would also read "inf" and "nan"; the character check keeps those out.
    const bool digitsOnly = !t.empty() && std::all_of(t.begin(), t.end(), [](char c) {
        return (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '-' || c == '+';
    });
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
    // The whole text must have been consumed: "1-2" passes the character check but is read only up
    // to the second sign. 1e999 fails with an error code. When the result is false, value must not
    // be used.
    return digitsOnly && ec == std::errc() && end == t.data() + t.size() && std::isfinite(value);
}

// Plain digits, with an optional fraction: never YAML's conversion.
double Number(const Node &n, const std::string &what, double min, bool minIncluded, double max)
{
    // Something that is no number gets "expected ...", a number outside the bounds gets "out of
    // range". With minIncluded false the lower bound itself is refused: a timeout must be above 0,
    // while a wait may be 0. %g keeps the bounds short, so an upper bound of 3600000 is shown as
    // 3.6e+06.
    char range[96];
    std::snprintf(range, sizeof range, " (a number %s %g, at most %g)", minIncluded ? "from" : "above", min, max);
    double value = 0;
    if (!FiniteNumber(n, value))
        Expected(n, what + range);
    if (value < min || (!minIncluded && value == min) || value > max)
        Fail(n.place, "out of range: expected " + what + range + ", not " + Shown(n.text));
    return value;
}

std::uint64_t Whole(const Node &n, const std::string &what, std::uint64_t min, std::uint64_t max)
{
    const std::string range = " (a whole number from " + std::to_string(min) + " to " + std::to_string(max) + ")";
    if (n.kind != Node::Kind::Scalar || !n.plain)
        Expected(n, what + range);
    std::string_view t = n.text;
    if (!t.empty() && t[0] == '+')
        t.remove_prefix(1);
    std::uint64_t value = 0;
    // Checked apart from the conversion so that -1 and 1.5 are reported as not being whole
    // numbers, and not as out of range.
    const bool digits = !t.empty() && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!digits)
        Expected(n, what + range);
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
    // Digits too many for 64 bits give an error code and leave value at 0, which would lie inside
    // a range that starts at 0; so the code is tested as well as the bounds.
    if (ec != std::errc() || value < min || value > max)
        Fail(n.place, "out of range: expected " + what + range + ", not " + Shown(n.text));
    return value;
}

// Any finite number, signed or not, as written (a field's bound).
double AnyNumber(const Node &n, const std::string &what)
{
    double value = 0;
    if (!FiniteNumber(n, value))
        Expected(n, what + " (a number)");
    return value;
}

// A name a later `${name}` uses.
std::string CaptureName(const Node &n)
{
    // The allowed characters leave out '}', white space and '$', so that the first '}' after "${"
    // is always the end of the name in Substitute and CaptureNames.
    const std::string what = "a capture name (letters, digits, '_', '-' or '.', at most " +
                             std::to_string(kMaxCaptureName) + ")";
    if (n.kind != Node::Kind::Scalar)
        Expected(n, what);
    const std::string &t = n.text;
    const bool ok = !t.empty() && t.size() <= kMaxCaptureName && std::all_of(t.begin(), t.end(), [](char c) {
        return IsAlphanumeric(c) || c == '_' || c == '-' || c == '.';
    });
    if (!ok)
        Expected(n, what);
    return t;
}

// ---------------------------------------------------------------------------
// Maps

struct Entry {
    // Both point into the tree made by Parse, which must outlive the entries and is not changed
    // while the Reader walks it.
    const Node *key;
    const Node *value;
};

struct Entries {
    const Node *map = nullptr;
    std::vector<Entry> list;

    // nullptr means that the key is not there. A key without a value gives a Null node instead,
    // which the reading of the value then refuses, so "timeout:" with nothing behind it does not
    // fall back to the default.
    const Node *Find(std::string_view key) const
    {
        for (const Entry &e : list)
            if (e.key->text == key)
                return e.value;
        return nullptr;
    }
    // The key's own node, for faults about the key being there at all and not about its value.
    const Node *Key(std::string_view key) const
    {
        for (const Entry &e : list)
            if (e.key->text == key)
                return e.key;
        return nullptr;
    }
};

std::string KeyList(std::initializer_list<const char *> keys)
{
    std::string out;
    for (const char *k : keys) {
        if (!out.empty())
            out += ", ";
        out += k;
    }
    return out;
}

// The entries of a map whose keys are among `allowed`; `what` names the map.
Entries MapOf(const Node &n, const std::string &what, std::initializer_list<const char *> allowed)
{
    if (n.kind != Node::Kind::Map)
        Expected(n, what + " (a map of " + KeyList(allowed) + ")");
    Entries out;
    out.map = &n;
    // Keys and values alternate, so pairs are taken two at a time.
    for (std::size_t i = 0; i + 1 < n.children.size(); i += 2) {
        const Node &key = n.children[i];
        if (key.kind != Node::Kind::Scalar)
            Expected(key, "a key of " + what);
        // Runs before the check for unknown keys and names the line of the first one. Neither of
        // the two wins silently.
        for (const Entry &e : out.list)
            if (e.key->text == key.text)
                Fail(key.place, "duplicate key '" + Shown(key.text) + "' (first at line " +
                                    std::to_string(e.key->place.line) + ")");
        if (std::find_if(allowed.begin(), allowed.end(), [&](const char *a) { return key.text == a; }) ==
            allowed.end())
            Fail(key.place, "unknown key '" + Shown(key.text) + "' in " + what + " (expected " + KeyList(allowed) + ")");
        out.list.push_back({&key, &n.children[i + 1]});
    }
    return out;
}

// ---------------------------------------------------------------------------
// Names of the definition file


bool Contains(std::string_view text, std::string_view part)
{
    // Letters A to Z match without regard to case. The size is tested first because the scan needs
    // room for the whole part; an empty part is found in any text.
    if (part.size() > text.size())
        return false;
    for (std::size_t i = 0; i + part.size() <= text.size(); ++i) {
        std::size_t k = 0;
        while (k < part.size() && Lower(text[i + k]) == Lower(part[k]))
            ++k;
        if (k == part.size())
            return true;
    }
    return false;
}

// "(nearest: A, B, C)": the three names closest to `text`, nearest first.
std::string Nearest(std::string_view text, const std::vector<std::string_view> &names, const char *kind)
{
    // A name is compared by its first bytes only: a huge text costs no more.
    const std::string_view probe = text.substr(0, 2 * definitions::MaxNameLength);
    // Lower distances rank nearer. OP_TEMP against OP_TEMPERATURE would need five letters added,
    // but since the name contains it the distance is set to 1, and it is not lost behind unrelated
    // short names.
    protocol::NameRanking ranking;
    for (const std::string_view name : names)
        // A name that holds the text whole (OP_TEMP in OP_TEMPERATURE) is
        // as near as one typing slip.
        ranking.Offer(name, Contains(name, probe) ? 1 : protocol::NameDistance(probe, name));
    // Nothing was offered, so the message says that there is nothing to choose from instead of
    // showing an empty list.
    if (ranking.Empty())
        return std::string("(the definition file names no ") + kind + ")";
    std::string out;
    for (const std::string_view name : ranking.Nearest(3))
        out += (out.empty() ? "(nearest: " : ", ") + Shown(name);
    return out + ")";
}

// ---------------------------------------------------------------------------
// The file

struct Reader {
    // Walks the tree once and fills seq. The definitions must be read first, since commands,
    // operation codes and fields are looked up in them; then the defaults, which are copied into
    // each step as it is read; then the steps in file order, because captured and sentBefore
    // describe the steps already read. ReadSequenceText sets the members by position, so their
    // order matters.
    const FileSource &files;
    Sequence seq;
    // Taken by a send without an address of its own, unless the file's address key replaces it.
    std::uint8_t defaultAddress = 0xFF;
    double defaultTimeoutMs = 1000;
    // Grows at the end of ReadStep, so a step cannot use the name it captures itself.
    std::set<std::string, std::less<>> captured;
    bool sentBefore = false; // a capture step has a send before it

    // Every `${name}` of a text is captured by a step before this one.
    void CheckNames(const Node &n, std::string_view text)
    {
        // CaptureNames stops at an unclosed "${" without a complaint. In an answer's parameters
        // the Substitute call that follows reports it.
        for (const std::string &name : CaptureNames(text))
            if (!captured.count(name))
                Fail(n.place, "'${" + Shown(name) + "}' is used before a step captures '" + Shown(name) + "'");
    }

    // The captured names, each standing for `bytes` bytes.
    Captures Standing(std::size_t bytes) const
    {
        // The zeros serve only for checking while the file is read, when the captured bytes are
        // not known yet. Frames are checked with one byte for each name, answer patterns with
        // none, so that only the bytes written out count against the pattern's length limit.
        Captures c;
        for (const std::string &name : captured)
            c.emplace(name, std::vector<std::uint8_t>(bytes, 0));
        return c;
    }

    // A frame's bytes, checked as the step will build them, with each
    // `${name}` one byte.
    void CheckFrame(const Node &n, const FrameSpec &f, const std::string &what)
    {
        // Comes first so that a name used too early is reported as that, with its place, and not
        // as a failure to build the frame.
        CheckNames(n, f.isRaw ? f.raw : f.parameters);
        const BuiltFrame built = BuildFrame(f, Standing(1));
        if (!built.error.empty()) {
            std::string why = built.error;
            // The reason is put into the middle of a sentence, so its "Error: " of seven
            // characters is dropped.
            if (why.rfind("Error: ", 0) == 0)
                why.erase(0, 7);
            Fail(n.place, "expected " + what + " as the Parameters box takes them: " + why);
        }
    }

    std::uint8_t Command(const Node &n, std::string &name)
    {
        const std::string text = Scalar(n, "a command name or code");
        if (text.empty())
            Fail(n.place, "expected a command name or code, not an empty text");
        // Names go before codes and must match exactly, case included. A command named AD is
        // therefore found by its name although AD would also read as a hexadecimal code.
        for (const definitions::Command &c : seq.definitions.Commands)
            if (c.Name == text) {
                name = text;
                return c.Code;
            }
        // An empty name records that the command was given by its code; FrameName then looks for a
        // name in the definitions.
        name.clear();
        // One or two digits after an optional 0x. Anything longer is taken for a misspelt name and
        // answered with the nearest ones.
        if (IsHexText(text, 2))
            return definitions::ParseHexCode(text);
        std::vector<std::string_view> names;
        for (const definitions::Command &c : seq.definitions.Commands)
            names.push_back(c.Name);
        Fail(n.place, "unknown command '" + Shown(text) + "' " + Nearest(text, names, "commands"));
    }

    std::uint8_t Operation(const Node &n, std::string &name)
    {
        const std::string text = Scalar(n, "an operation code name or code");
        if (text.empty())
            Fail(n.place, "expected an operation code name or code, not an empty text");
        // Follows the same order as Command: an exact name first, then a code of up to two digits,
        // then the nearest names. An operation given by its code leaves the name empty, and
        // ExpectFields shows it as 0x and the byte.
        for (const definitions::Operationcode &o : seq.definitions.Operationcodes)
            if (o.Name == text) {
                name = text;
                return o.Code;
            }
        name.clear();
        if (IsHexText(text, 2))
            return definitions::ParseHexCode(text);
        std::vector<std::string_view> names;
        for (const definitions::Operationcode &o : seq.definitions.Operationcodes)
            names.push_back(o.Name);
        Fail(n.place, "unknown operation code '" + Shown(text) + "' " + Nearest(text, names, "operation codes"));
    }

    // A field of `set` by the name `key` gives; an unknown one lists the
    // nearest names of that set.
    std::size_t FieldIndex(const fields::FieldSet &set, const Node &key, const std::string &owner)
    {
        // Gives an index and not the field, because CommandFields sorts the values into the set's
        // order by it.
        if (key.kind != Node::Kind::Scalar)
            Expected(key, "a field name of " + owner);
        for (std::size_t i = 0; i < set.fields.size(); ++i)
            if (set.fields[i].name == key.text)
                return i;
        std::vector<std::string_view> names;
        for (const fields::Field &f : set.fields)
            names.push_back(f.name);
        Fail(key.place, "unknown field '" + Shown(key.text) + "' of " + owner + " " + Nearest(key.text, names, "fields"));
    }

    // The pairs of a `fields` map, each key once.
    std::vector<Entry> FieldEntries(const Node &n)
    {
        // MapOf cannot be used here, since the keys are names from the definition file and not a
        // fixed list. Only form and duplicates are checked; FieldIndex refuses unknown names.
        if (n.kind != Node::Kind::Map)
            Expected(n, "fields (a map of field names and their values)");
        if (n.children.empty())
            Fail(n.place, "expected at least one field in fields");
        std::vector<Entry> out;
        for (std::size_t i = 0; i + 1 < n.children.size(); i += 2) {
            const Node &key = n.children[i];
            if (key.kind != Node::Kind::Scalar)
                Expected(key, "a field name");
            for (const Entry &e : out)
                if (e.key->text == key.text)
                    Fail(key.place, "duplicate key '" + Shown(key.text) + "' (first at line " +
                                        std::to_string(e.key->place.line) + ")");
            out.push_back({&key, &n.children[i + 1]});
        }
        return out;
    }

    // A label an enum or bits field does not have, with its nearest labels
    // (numbers are left to the field's own reading).
    static void CheckLabels(const Node &n, const fields::Field &field, std::string_view text)
    {
        // Other types have no labels, and their text is judged by EncodeField alone.
        if (field.type != fields::Type::Enum && field.type != fields::Type::Bits)
            return;
        const auto check = [&](std::string_view label) {
            while (!label.empty() && definitions::IsBlank(label.front()))
                label.remove_prefix(1);
            while (!label.empty() && definitions::IsBlank(label.back()))
                label.remove_suffix(1);
            // A label is looked up only when the trimmed text is not empty and does not begin with
            // a digit or a sign. The rest is passed over here and decided by EncodeField.
            if (label.empty() || (label[0] >= '0' && label[0] <= '9') || label[0] == '-' || label[0] == '+')
                return;
            // Bits also take "none" and "bit3".
            if (field.type == fields::Type::Bits &&
                (label == "none" || (label.size() > 3 && label.substr(0, 3) == "bit" && label[3] >= '0' && label[3] <= '9')))
                return;
            std::vector<std::string_view> names;
            for (const fields::Label &l : field.labels) {
                if (l.name == label)
                    return;
                names.push_back(l.name);
            }
            Fail(n.place, "unknown label '" + Shown(label) + "' of field '" + Shown(field.name) + "' " +
                              Nearest(label, names, "labels for it"));
        };
        if (field.type == fields::Type::Enum) {
            check(text);
            return;
        }
        // A bits value is a list of labels divided by '|', each checked on its own: "RUN | bit3"
        // checks "RUN", then "bit3". The last piece has no bar behind it and ends the loop.
        std::size_t start = 0;
        for (;;) {
            const std::size_t bar = text.find('|', start);
            check(text.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start));
            if (bar == std::string_view::npos)
                break;
            start = bar + 1;
        }
    }

    // The bytes a field's value gives, as typing it would; refused with the
    // field's own reason at the value.
    static std::vector<std::uint8_t> FieldBytes(const Node &n, const fields::Field &field)
    {
        if (n.kind != Node::Kind::Scalar)
            Expected(n, "a value of field '" + Shown(field.name) + "'");
        // Runs before the encoding so that a misspelt label is answered with the nearest ones and
        // not only with the encoder's reason.
        CheckLabels(n, field, n.text);
        std::vector<std::uint8_t> bytes;
        std::string why;
        if (!fields::EncodeField(field, n.text, bytes, why)) {
            if (why.rfind("Error: ", 0) == 0)
                why.erase(0, 7);
            // The field's name is put in front only when the reason does not already begin with
            // it.
            if (why.rfind(field.name, 0) != 0)
                why = "field '" + field.name + "': " + why;
            Fail(n.place, Shown(why));
        }
        return bytes;
    }

    // The parameters of a send given as `fields`: every field of the
    // command's set, encoded in the set's order.
    std::string CommandFields(const Node &key, const Node &n, const FrameSpec &f)
    {
        const std::string owner = "command " + Shown(FrameName(f));
        // f.code must have been read by then; Frame does so before it calls this.
        const fields::FieldSet *set = seq.definitions.Fields.Command(f.code);
        if (!set)
            Fail(key.place, owner + " has no fields in the definition file; give its parameters instead");
        // Both lists follow the order of the set, not that of the file, so the user may write the
        // fields in any order.
        std::vector<std::string> texts(set->fields.size());
        std::vector<bool> given(set->fields.size(), false);
        for (const Entry &e : FieldEntries(n)) {
            const std::size_t i = FieldIndex(*set, *e.key, owner);
            // Called only for its faults, which it places at the value concerned. The bytes are
            // dropped, since Encode below makes them again for the whole set.
            FieldBytes(*e.value, set->fields[i]);
            texts[i] = e.value->text;
            given[i] = true;
        }
        // A missing field is refused and never filled in; the message lists the fields the command
        // takes.
        for (std::size_t i = 0; i < given.size(); ++i) {
            if (given[i])
                continue;
            std::string all;
            for (const fields::Field &field : set->fields)
                all += (all.empty() ? "" : ", ") + field.name;
            Fail(n.place, "field '" + Shown(set->fields[i].name) + "' of " + owner + " is not given (it takes " +
                              Shown(all) + ")");
        }
        std::vector<std::uint8_t> bytes;
        std::string why;
        // Each value is valid by itself at this point; what can still fail is the set as a whole,
        // such as more bytes than a frame's parameters may hold.
        if (!fields::Encode(*set, texts, static_cast<std::size_t>(protocol::MaxCommandParameters), bytes, why)) {
            if (why.rfind("Error: ", 0) == 0)
                why.erase(0, 7);
            Fail(n.place, "expected fields that make a frame: " + Shown(why));
        }
        // The result is text as a user would type it, so that fields and parameters take the same
        // way through FrameSpec::parameters and BuildFrame from here on.
        std::string hex;
        for (const std::uint8_t b : bytes)
            hex += (hex.empty() ? "" : " ") + transmit::HexByteText(b);
        return hex;
    }

    // An answer's fields by name, from the set of its operation code.
    std::vector<FieldExpectation> ExpectFields(const Node &key, const Node &n, const AnswerExpectation &a)
    {
        // Which fields exist depends on the operation code, so Answer must read the operation
        // before it comes here.
        if (!a.operation)
            Fail(key.place, "fields belong to an operation code: give the answer's operation, whose fields they are");
        const std::string owner =
            "operation code " + (a.operationName.empty() ? "0x" + transmit::HexByteText(*a.operation) : Shown(a.operationName));
        const fields::FieldSet *set = seq.definitions.Fields.Answer(*a.operation);
        if (!set)
            Fail(key.place, owner + " has no fields in the definition file");
        std::vector<FieldExpectation> out;
        for (const Entry &e : FieldEntries(n)) {
            const fields::Field &field = set->fields[FieldIndex(*set, *e.key, owner)];
            FieldExpectation x;
            x.name = field.name;
            x.place = e.key->place;
            // A map gives a range with min, max or both; a scalar gives one value the field must
            // have.
            if (e.value->kind == Node::Kind::Map) {
                // Texts, bits and enums have no order that a range could use.
                const bool number = field.type != fields::Type::Ascii && field.type != fields::Type::AsciiRest &&
                                    field.type != fields::Type::Bits && field.type != fields::Type::Enum;
                if (!number)
                    Fail(e.value->place, "field '" + Shown(field.name) +
                                             "' is not a number: expect it with one value, not min and max");
                const Entries range = MapOf(*e.value, "the range of field '" + Shown(field.name) + "'", {"min", "max"});
                if (range.list.empty())
                    Fail(e.value->place, "expected min, max or both in the range of field '" + Shown(field.name) + "'");
                if (const Node *v = range.Find("min"))
                    x.min = AnyNumber(*v, "the least value of field '" + Shown(field.name) + "'");
                if (const Node *v = range.Find("max"))
                    x.max = AnyNumber(*v, "the greatest value of field '" + Shown(field.name) + "'");
                // Compared only when both are given. Equal bounds are allowed and leave one value.
                if (x.min && x.max && *x.min > *x.max) {
                    char text[128];
                    std::snprintf(text, sizeof text, "min %.12g is above max %.12g", *x.min, *x.max);
                    Fail(Later(range.Key("min")->place, range.Key("max")->place),
                         "field '" + Shown(field.name) + "': " + text);
                }
            } else {
                // The expected value is encoded and decoded again, so that it is held in the same
                // form as a field read from an answer. Two ways of writing one value thus give the
                // same raw value, number and text, while equals keeps what the user wrote.
                const std::vector<std::uint8_t> bytes = FieldBytes(*e.value, field);
                fields::FieldSet one;
                one.fields.push_back(field);
                std::vector<fields::Value> values;
                if (!fields::Decode(one, bytes, values) || values.size() != 1)
                    Fail(e.value->place, "field '" + Shown(field.name) + "': its value does not read back");
                x.equals = e.value->text;
                x.raw = values[0].raw;
                x.number = values[0].number;
                x.text = std::string(values[0].text);
            }
            out.push_back(std::move(x));
        }
        return out;
    }

    // What the frame of a send is called in default step names.
    std::string FrameName(const FrameSpec &f) const
    {
        // Tries in turn the fixed words for raw bytes, the name the user wrote, the first named
        // command with this code, and last the code itself.
        if (f.isRaw)
            return "raw bytes";
        if (!f.commandName.empty())
            return f.commandName;
        for (const definitions::Command &c : seq.definitions.Commands)
            if (c.Code == f.code && !c.Name.empty())
                return c.Name;
        return "0x" + transmit::HexByteText(f.code);
    }

    // send / send-raw with address and parameters, in a step or a repeat.
    FrameSpec Frame(const Entries &e)
    {
        FrameSpec f;
        f.address = defaultAddress;
        // A send-raw step cannot carry the three keys refused below, as MapOf does not allow them
        // there. A repeat has one key list for both kinds of frame, so for it they are refused
        // here.
        if (const Node *raw = e.Find("send-raw")) {
            f.isRaw = true;
            f.place = raw->place;
            f.raw = Scalar(*raw, "the bytes to send (hex, $text, ${name})");
            CheckFrame(*raw, f, "the bytes to send");
            if (const Node *k = e.Key("address"))
                Fail(k->place, "a send-raw frame has no address; its bytes are sent as they are");
            if (const Node *k = e.Key("parameters"))
                Fail(k->place, "a send-raw frame has no parameters; its bytes are sent as they are");
            if (const Node *k = e.Key("fields"))
                Fail(k->place, "a send-raw frame has no fields; its bytes are sent as they are");
            return f;
        }
        // Not tested for nullptr: callers must make sure that send or send-raw is present.
        // ReadStep does it by the step's kind, Repeat by its own check.
        const Node *send = e.Find("send");
        f.place = send->place;
        f.code = Command(*send, f.commandName);
        if (const Node *a = e.Find("address"))
            f.address = Address(*a, "a target address");
        // Neither is required. Without both the parameters stay empty.
        const Node *p = e.Find("parameters"), *fl = e.Find("fields");
        if (p && fl)
            Fail(Later(e.Key("parameters")->place, e.Key("fields")->place),
                 "a send gives its parameters as parameters or as fields, not both");
        if (p) {
            f.parameters = Scalar(*p, "parameters (hex bytes, $text, ${name})");
            CheckFrame(*p, f, "parameters");
        }
        if (fl) {
            // Needs f.code, which was set above.
            f.parameters = CommandFields(*e.Key("fields"), *fl, f);
            f.fromFields = true;
            CheckFrame(*fl, f, "fields");
        }
        return f;
    }

    AnswerExpectation Answer(const Entries &e, Place place)
    {
        AnswerExpectation a;
        a.place = place;
        if (const Node *s = e.Find("status")) {
            const std::string what =
                "a status: \"CRC OK\", \"CRC FAIL\", \"Timeout\", \"Too short\" or \"Too short/timeout\"";
            a.status = StatusOf(Scalar(*s, what));
            if (!a.status)
                Expected(*s, what);
        }
        if (const Node *n = e.Find("address"))
            a.address = Address(*n, "a source address");
        // Must stay before fields, which are looked up by this operation.
        if (const Node *n = e.Find("operation"))
            a.operation = Operation(*n, a.operationName);
        if (const Node *n = e.Find("parameters")) {
            const std::string text = Scalar(*n, "an answer's parameters");
            CheckNames(*n, text);
            std::string substituted, why;
            BytePattern pattern;
            // Only tries whether the text makes a valid pattern and then drops it. The text is
            // stored with its `${name}` as written, because the captured bytes are known only when
            // the sequence runs.
            if (!Substitute(text, Standing(0), substituted, why) || !CompilePattern(substituted, pattern, why))
                Fail(n->place, "expected an answer's parameters: " + why);
            a.parameters = text;
        }
        if (const Node *n = e.Find("fields"))
            a.fields = ExpectFields(*e.Key("fields"), *n, a);
        if (const Node *n = e.Find("within"))
            a.withinMs = Number(*n, "the response time bound in ms", 0, false, kMaxMs);
        return a;
    }

    Expect ReadExpect(const Node &n)
    {
        const Entries e = MapOf(n, "an expect",
                                {"count", "status", "address", "operation", "parameters", "fields", "within",
                                 "answers", "none-within"});
        Expect x;
        x.place = n.place;
        // An expect has one of three forms: none-within alone, a list of answers with an optional
        // count, or the keys of a single answer beside an optional count. The first two are
        // recognised by their key and refuse what belongs to another form.
        if (const Node *none = e.Find("none-within")) {
            // The entry is told from the others by the address of its value node, so no second
            // comparison of names is needed.
            for (const Entry &other : e.list)
                if (other.value != none)
                    Fail(other.key->place, "'" + other.key->text + "' cannot stand with none-within, which expects no answer");
            x.kind = Expect::Kind::NoAnswer;
            x.count = 0;
            x.noAnswerMs = Number(*none, "the time in ms without an answer", 0, false, kMaxMs);
            return x;
        }
        if (const Node *answers = e.Find("answers")) {
            for (const Entry &other : e.list)
                if (other.value != answers && other.key->text != "count")
                    Fail(other.key->place, "'" + other.key->text + "' belongs in each entry of answers");
            if (answers->kind != Node::Kind::List)
                Expected(*answers, "answers (a list of answers)");
            if (answers->children.empty())
                Fail(answers->place, "expected at least one entry in answers");
            if (answers->children.size() > kMaxAnswers)
                Fail(answers->place, "more than " + std::to_string(kMaxAnswers) + " answers");
            for (const Node &item : answers->children)
                x.answers.push_back(Answer(
                    MapOf(item, "an answer", {"status", "address", "operation", "parameters", "fields", "within"}), item.place));
            // The list itself decides the count. A count given as well must agree with it: count 2
            // beside three entries is refused.
            x.count = static_cast<int>(x.answers.size());
            if (const Node *c = e.Find("count")) {
                const std::uint64_t count = Whole(*c, "the number of answers", 0, kMaxAnswers);
                if (count != x.answers.size())
                    Fail(c->place, "count " + std::to_string(count) + " does not match the " +
                                       std::to_string(x.answers.size()) + " entries of answers");
            }
            return x;
        }
        if (const Node *c = e.Find("count"))
            x.count = static_cast<int>(Whole(*c, "the number of answers", 0, kMaxAnswers));
        // "count: 3" alone leaves answers empty; "count: 3" with a status gives count 3 and a
        // single answer description.
        if (std::any_of(e.list.begin(), e.list.end(), [](const Entry &en) { return en.key->text != "count"; }))
            x.answers.push_back(Answer(e, n.place));
        return x;
    }

    RepeatLimits Limits(const Node &n)
    {
        // Zero is allowed for every limit, so 0 is a real bound and not the same as leaving the
        // key out. A limit not given keeps the value RepeatLimits starts with.
        const Entries e =
            MapOf(n, "limits", {"crc-fail", "timeout", "too-short", "unanswered", "p99", "max", "period-error"});
        RepeatLimits l;
        if (const Node *v = e.Find("crc-fail"))
            l.crcFail = Whole(*v, "the most CRC FAIL answers", 0, kMaxSends);
        if (const Node *v = e.Find("timeout"))
            l.timeout = Whole(*v, "the most Timeout answers", 0, kMaxSends);
        if (const Node *v = e.Find("too-short"))
            l.tooShort = Whole(*v, "the most Too short answers", 0, kMaxSends);
        if (const Node *v = e.Find("unanswered"))
            l.unanswered = Whole(*v, "the most sends without an answer", 0, kMaxSends);
        if (const Node *v = e.Find("p99"))
            l.p99Ms = Number(*v, "the p99 response time in ms", 0, true, kMaxMs);
        if (const Node *v = e.Find("max"))
            l.maxMs = Number(*v, "the maximum response time in ms", 0, true, kMaxMs);
        if (const Node *v = e.Find("period-error"))
            l.periodErrorMs = Number(*v, "the mean period error in ms", 0, true, kMaxMs);
        return l;
    }

    void Repeat(const Node &n, Step &step)
    {
        const Entries e =
            MapOf(n, "a repeat", {"send", "send-raw", "address", "parameters", "fields", "period", "count", "duration"});
        // Keys and not values, since the checks ask only whether they are present and where they
        // stand. Exactly one must be there before Frame is called, which relies on it.
        const Node *send = e.Key("send"), *raw = e.Key("send-raw");
        if (!send && !raw)
            Fail(n.place, "expected send or send-raw in a repeat");
        if (send && raw)
            Fail(Later(send->place, raw->place), "a repeat sends one frame: send or send-raw, not both");
        step.frame = Frame(e);
        const Node *period = e.Find("period");
        if (!period)
            Fail(n.place, "expected a period in ms in a repeat");
        step.periodMs = static_cast<int>(Whole(*period, "the period in ms", 1, kMaxPeriodMs));
        const Node *count = e.Find("count"), *duration = e.Find("duration");
        if (count && duration)
            Fail(Later(e.Key("count")->place, e.Key("duration")->place), "a repeat ends after a count or a duration, not both");
        if (count) {
            step.count = Whole(*count, "the number of sends", 1, kMaxSends);
        } else if (duration) {
            const std::uint64_t ms = Whole(*duration, "the duration in ms", 0, kMaxSends);
            // The first send is at time 0 and the division rounds down: 1000 ms with a period of
            // 300 gives 3 + 1 = 4 sends, at 0, 300, 600 and 900. A duration of 0 still gives one
            // send.
            step.count = ms / static_cast<std::uint64_t>(step.periodMs) + 1;
            // Duration and period were each in range, yet 1000000000 ms with a period of 1 gives
            // one send more than allowed.
            if (step.count > kMaxSends)
                Fail(duration->place, "out of range: more than " + std::to_string(kMaxSends) + " sends");
        } else {
            Fail(n.place, "expected count or duration in a repeat");
        }
    }

    Step ReadStep(const Node &n)
    {
        // capture is not among them because it may also stand in a send step; only without any of
        // these does it make a step of its own.
        static constexpr const char *kKinds[] = {"send", "send-raw", "repeat", "wait"};
        if (n.kind != Node::Kind::Map)
            Expected(n, "a step (a map with send, send-raw, repeat, wait or capture)");
        // Which kind: the first kind key; `capture` alone is a capture step.
        const Node *kindKey = nullptr;
        // The kind has to be known before MapOf can check the keys, since each kind allows others.
        // Keys that are no scalars are passed over here and refused by MapOf.
        for (std::size_t i = 0; i + 1 < n.children.size(); i += 2) {
            const Node &key = n.children[i];
            if (key.kind != Node::Kind::Scalar)
                continue;
            if (std::find(std::begin(kKinds), std::end(kKinds), key.text) == std::end(kKinds))
                continue;
            // The same kind key twice is let through here, because MapOf reports it as a duplicate
            // with the line of the first one.
            if (kindKey && kindKey->text != key.text)
                Fail(key.place, "a step has one kind: '" + key.text + "' after '" + kindKey->text + "'");
            if (!kindKey)
                kindKey = &key;
        }
        std::string kind = kindKey ? kindKey->text : "capture";
        Entries e;
        // Each kind has its own list of keys, so a timeout in a wait step is refused as unknown
        // and not ignored.
        if (kind == "send")
            e = MapOf(n, "a send step",
                      {"name", "description", "send", "address", "parameters", "fields", "timeout", "capture",
                       "expect"});
        else if (kind == "send-raw")
            e = MapOf(n, "a send-raw step", {"name", "description", "send-raw", "timeout", "capture", "expect"});
        else if (kind == "repeat")
            e = MapOf(n, "a repeat step", {"name", "description", "repeat", "limits"});
        else if (kind == "wait")
            e = MapOf(n, "a wait step", {"name", "description", "wait"});
        else
            e = MapOf(n, "a step (send, send-raw, repeat, wait or capture)", {"name", "description", "capture"});
        // A map without a kind key was taken for a capture step above; without capture either, it
        // is no step at all.
        if (kind == "capture" && !e.Find("capture"))
            Fail(n.place, "expected a step kind: send, send-raw, repeat, wait or capture");

        Step step;
        step.place = n.place;
        if (const Node *v = e.Find("name"))
            step.name = Text(*v, "a step name");
        if (const Node *v = e.Find("description"))
            step.description = Text(*v, "a description");

        // Used when no name is given and also when the name is an empty text.
        std::string defaultName;
        if (kind == "send" || kind == "send-raw") {
            step.kind = Step::Kind::Send;
            step.frame = Frame(e);
            // The file's default is copied now, so File must have read the timeout before the
            // first step.
            step.timeoutMs = defaultTimeoutMs;
            if (const Node *v = e.Find("timeout"))
                step.timeoutMs = Number(*v, "the answer wait in ms", 0, false, kMaxMs);
            if (const Node *v = e.Find("expect"))
                step.expect = ReadExpect(*v);
            if (const Node *v = e.Find("capture"))
                step.captureName = CaptureName(*v);
            defaultName = "send " + FrameName(step.frame);
            sentBefore = true;
        } else if (kind == "repeat") {
            step.kind = Step::Kind::Repeat;
            Repeat(*e.Find("repeat"), step);
            if (const Node *v = e.Find("limits"))
                step.limits = Limits(*v);
            defaultName = "repeat " + FrameName(step.frame);
            sentBefore = true;
        } else if (kind == "wait") {
            step.kind = Step::Kind::Wait;
            step.waitMs = Number(*e.Find("wait"), "the wait in ms", 0, true, kMaxMs);
            char ms[64];
            // %g writes 1500 as "wait 1500 ms" and 0.5 as "wait 0.5 ms", without trailing zeros.
            std::snprintf(ms, sizeof ms, "wait %g ms", step.waitMs);
            defaultName = ms;
        } else {
            step.kind = Step::Kind::Capture;
            const Node *v = e.Find("capture");
            step.captureName = CaptureName(*v);
            // Only sends and repeats set sentBefore; waits and other captures before this step are
            // not enough.
            if (!sentBefore)
                Fail(v->place, "capture keeps the last answer of the steps before; no step sends before it");
            defaultName = "capture " + step.captureName;
        }
        if (step.name.empty())
            step.name = defaultName;
        // Entered only when the step has been read whole, so that its own frame and expectation
        // could not use the name. Capturing a name again is allowed, as the set holds it once.
        if (!step.captureName.empty())
            captured.insert(step.captureName);
        return step;
    }

    void Definitions(const Node &n)
    {
        const std::string given = Text(n, "the definition file's path");
        if (given.empty())
            Fail(n.place, "expected the definition file's path, not an empty text");
        std::string path = given;
        // A relative path is meant from the sequence file's folder: "defs.h" in /a/b/run.yaml
        // becomes /a/b/defs.h. When the sequence's own path has no slash, the path is passed on as
        // given.
        if (given[0] != '/') {
            const std::size_t slash = seq.path.rfind('/');
            if (slash != std::string::npos)
                path = seq.path.substr(0, slash + 1) + given;
        }
        std::string why;
        // Read through the caller's FileSource, which also supplies the reason when there is
        // nothing to read.
        const std::optional<std::string> bytes = files(path, why);
        if (!bytes)
            Fail(n.place, "cannot read the definition file '" + Shown(path) + "': " + Shown(why));
        seq.definitions = definitions::ReadDefinitions(*bytes);
        // Only a syntax error ends reading; any other outcome is accepted with the definitions it
        // gave.
        if (seq.definitions.Outcome == definitions::ReadOutcome::SyntaxError)
            Fail(n.place, "cannot read the definition file '" + Shown(path) +
                              "': a #cmdcomment line comes before any #define");
        seq.definitionsPath = path;
    }

    void File(const Node &root)
    {
        const Entries e = MapOf(root, "a sequence file", {"definitions", "address", "timeout", "steps"});
        const Node *defs = e.Find("definitions");
        if (!defs)
            Fail(root.place, "expected definitions: the definition file's path");
        const Node *steps = e.Find("steps");
        if (!steps)
            Fail(root.place, "expected steps: a list of steps");
        // Called in the order the steps need, whatever the order of keys in the file: names are
        // looked up in the definitions, and the two defaults are copied into each step. A steps
        // key at the top of the file works just as well.
        Definitions(*defs);
        if (const Node *v = e.Find("address"))
            defaultAddress = Address(*v, "a default target address");
        if (const Node *v = e.Find("timeout"))
            defaultTimeoutMs = Number(*v, "the default answer wait in ms", 0, false, kMaxMs);
        if (steps->kind != Node::Kind::List)
            Expected(*steps, "steps (a list of steps)");
        seq.steps.reserve(steps->children.size());
        for (const Node &s : steps->children)
            seq.steps.push_back(ReadStep(s));
    }
};

} // namespace

std::string ReadError::Text() const
{
    // Faults about the whole file, such as one that cannot be read, have no line; the others read
    // like a compiler's message, as in run.yaml:12:5: and the text.
    if (place.line <= 0)
        return file + ": " + message;
    return file + ":" + std::to_string(place.line) + ":" + std::to_string(place.column) + ": " + message;
}

std::optional<std::string> ReadRegularFile(const std::string &path, std::string &why)
{
    // Opened without waiting and taken only when it is a regular file, so a
    // FIFO or a device at the path can never hold the reader.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        why = std::strerror(errno);
        return std::nullopt;
    }
    // Asks about the open descriptor and not the path, so what is checked is the very file that is
    // read, even if the path is replaced meanwhile.
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        // The text is taken before close, which may change errno.
        why = std::strerror(errno);
        ::close(fd);
        return std::nullopt;
    }
    if (!S_ISREG(st.st_mode)) {
        why = S_ISDIR(st.st_mode) ? "it is a folder, not a file" : "it is not a regular file";
        ::close(fd);
        return std::nullopt;
    }
    const std::string tooLarge = "it is larger than " + std::to_string(MaxSequenceFileBytes >> 20) + " MiB";
    // Refuses a large file before anything of it is read; the check in the loop covers one that
    // grows.
    if (static_cast<std::uint64_t>(st.st_size) > MaxSequenceFileBytes) {
        why = tooLarge;
        ::close(fd);
        return std::nullopt;
    }
    std::string bytes;
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n > 0) {
            bytes.append(chunk, static_cast<std::size_t>(n));
            // It may have grown since fstat.
            if (bytes.size() > MaxSequenceFileBytes) {
                why = tooLarge;
                ::close(fd);
                return std::nullopt;
            }
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            why = std::strerror(errno);
            ::close(fd);
            return std::nullopt;
        }
    }
    ::close(fd);
    return bytes;
}

ReadResult ReadSequenceText(std::string_view text, const std::string &path, const FileSource &files)
{
    ReadResult result;
    result.error.file = path;
    // Checked here as well, because the text may come from a caller or a FileSource that sets no
    // limit.
    if (text.size() > MaxSequenceFileBytes) {
        result.error.message =
            "the file is larger than " + std::to_string(MaxSequenceFileBytes >> 20) + " MiB";
        return result;
    }
    try {
        const Node root = Parse(text);
        // The values follow the order of Reader's members: files, seq, defaultAddress,
        // defaultTimeoutMs, captured, sentBefore. A new member needs its value at the same
        // position.
        Reader reader{files, {}, 0xFF, 1000, {}, false};
        // Set before File runs, because Definitions resolves a relative path against it.
        reader.seq.path = path;
        reader.File(root);
        // Reached only when the whole file was read without a fault, so a failed result never
        // carries half a sequence. Exceptions other than Failure are not caught here and go on to
        // the caller.
        result.sequence = std::move(reader.seq);
    } catch (const Failure &f) {
        result.error.place = f.place;
        result.error.message = f.message;
    }
    return result;
}

ReadResult ReadSequenceFile(const std::string &path, const FileSource &files)
{
    std::string why;
    const std::optional<std::string> text = files(path, why);
    // The same source reads the sequence file and, later, the definition file it names. On failure
    // the error has no place, since no text was seen.
    if (!text) {
        ReadResult result;
        result.error.file = path;
        result.error.message = "cannot read the file: " + why;
        return result;
    }
    return ReadSequenceText(*text, path, files);
}

} // namespace sequence
