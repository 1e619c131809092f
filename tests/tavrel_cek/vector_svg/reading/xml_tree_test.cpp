#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/errors.hpp"
#include "support/files.hpp"
#include "tavrel_cek/vector_svg/reading/xml_tree.hpp"

namespace fs = std::filesystem;
using tavrel_cek::vector_svg::Element;
using tavrel_cek::vector_svg::ElementSink;
using tavrel_cek::vector_svg::parse_xml;
using tavrel_cek::vector_svg::parse_xml_file;
using tavrel_cek::vector_svg::parse_xml_in_pieces;
using tavrel_cek::vector_svg::parse_xml_taking;
using tavrel_cek::vector_svg::XmlPieces;
using tavrel_cek::vector_svg::XmlTree;
using Node = XmlTree::Node;

namespace {

const std::string kSvg = "{http://www.w3.org/2000/svg}";
const std::string kXlink = "{http://www.w3.org/1999/xlink}";

// n's first child, as reading n gives it.
Node first_child(const XmlTree& tree, Node n) {
  std::vector<Element::Attribute> attrs;
  Node child;
  tree.read(n, attrs, &child);
  return child;
}

// Calls f with every element of the tree in document order; deep trees need no deep stack.
template <class F>
void for_each(const XmlTree& tree, F f) {
  std::vector<Node> open;  // the elements whose next siblings are still to come
  for (Node n = tree.root(); n;) {
    f(n);
    if (Node c = first_child(tree, n)) {
      open.push_back(n);
      n = c;
      continue;
    }
    n = tree.next_sibling(n);
    while (!n && !open.empty()) {
      n = tree.next_sibling(open.back());
      open.pop_back();
    }
  }
}

// The text of n's whole subtree in document order: its text, then for each child that child's
// text content and tail.
std::string text_content(const XmlTree& tree, Node n) {
  std::string out(tree.text(n));
  std::vector<Node> open;  // the elements whose tails are still to come
  for (Node c = first_child(tree, n);;) {
    if (c) {
      out += tree.text(c);
      open.push_back(c);
      c = first_child(tree, c);
      continue;
    }
    if (open.empty()) break;
    out += tree.tail(open.back());
    c = tree.next_sibling(open.back());
    open.pop_back();
  }
  return out;
}

// A compact form of a whole tree: tag[name=value ...]"text"(children)"tail".
void dump(const XmlTree& tree, Node n, std::string& out) {
  std::vector<Element::Attribute> attrs;
  const Element e = tree.read(n, attrs);
  EXPECT_EQ(e.tag, tree.tag(n));
  EXPECT_EQ(e.text, tree.text(n));
  EXPECT_EQ(e.tail, tree.tail(n));
  out += e.tag;
  if (!e.attrs.empty()) {
    out += '[';
    for (size_t i = 0; i < e.attrs.size(); ++i) {
      if (i) out += ' ';
      out += std::string(e.attrs[i].first) + "=" + std::string(e.attrs[i].second);
    }
    out += ']';
  }
  if (!e.text.empty()) out += "\"" + std::string(e.text) + "\"";
  if (Node c = first_child(tree, n)) {
    out += '(';
    for (; c; c = tree.next_sibling(c)) {
      dump(tree, c, out);
      if (tree.next_sibling(c)) out += ' ';
    }
    out += ')';
  }
  if (!e.tail.empty()) out += "\"" + std::string(e.tail) + "\"";
}

// The document written to a file of this process's own, which is then read straight into the
// parser.
XmlTree parse_as_file(std::string_view xml) {
  const std::string path =
      (fs::temp_directory_path() / ("tavrel_xml_tree_" + std::to_string(::getpid()) + ".xml"))
          .string();
  support::write_file_atomic(path, std::string(xml));
  struct Remove {
    const std::string& path;
    ~Remove() { fs::remove(path); }
  } remove{path};
  support::FileReader file(path);
  std::uint64_t size = 0;
  XmlTree tree = parse_xml_file(file, nullptr, size);
  EXPECT_EQ(size, xml.size());
  return tree;
}

// Every call a parse makes of its sink, each element with its place in document order.
class Recorder final : public ElementSink {
 public:
  void started(Node n, const Element& el) override {
    log += "<" + std::to_string(places.size()) + " " + std::string(el.tag);
    for (const auto& [k, v] : el.attrs) log += " " + std::string(k) + "=" + std::string(v);
    places.push_back(n);
  }
  void ended() override { log += ">"; }
  void abandoned() override { log += "!"; }
  std::string log;
  std::vector<Node> places;
};

// Cut as finely as the cut goes (a piece at every start tag inside the root), in pieces of a few
// tags, and as a whole parse would cut a large document.
constexpr XmlPieces kPieceSizes[] = {{3, 1}, {2, 40}, {1, 1}, {4, 1 << 20}};

// The tree, and the sink's calls, of xml parsed in pieces as `how` says; nullopt when it was not.
std::optional<std::pair<std::string, std::string>> in_pieces(std::string_view xml,
                                                             const XmlPieces& how) {
  Recorder sink;
  const std::optional<XmlTree> tree = parse_xml_in_pieces(xml, &sink, how);
  if (!tree) {
    EXPECT_TRUE(sink.log.empty() || sink.log.ends_with("!")) << xml;
    return std::nullopt;
  }
  std::string out;
  dump(*tree, tree->root(), out);
  // The sink's places are the tree's elements in document order.
  size_t k = 0;
  for_each(*tree, [&](Node n) {
    ASSERT_LT(k, sink.places.size());
    EXPECT_TRUE(sink.places[k++] == n);
  });
  EXPECT_EQ(k, sink.places.size());
  return std::pair{out, sink.log};
}

std::string tree_of(std::string_view xml) {
  std::string out;
  Recorder whole;
  const XmlTree tree = parse_xml(xml, &whole);
  dump(tree, tree.root(), out);
  // In pieces, where the document is one that is cut, the same tree and the same calls.
  for (const XmlPieces& how : kPieceSizes)
    if (const auto pieces = in_pieces(xml, how)) {
      EXPECT_EQ(pieces->first, out) << how.piece_bytes;
      EXPECT_EQ(pieces->second, whole.log) << how.piece_bytes;
    }
  // The same document handed over whole, or read from a file, makes the same tree.
  std::string again;
  const XmlTree taken = parse_xml_taking(std::string(xml));
  dump(taken, taken.root(), again);
  EXPECT_EQ(again, out);
  std::string from_file;
  const XmlTree read = parse_as_file(xml);
  dump(read, read.root(), from_file);
  EXPECT_EQ(from_file, out);
  return out;
}

// The ParseError text of parsing xml, or "" when it parses; the same from a file.
std::string error_of(std::string_view xml) {
  std::string text, from_file;
  try {
    parse_xml(xml);
  } catch (const support::ParseError& e) {
    text = e.what();
  }
  // A document that does not parse whole does not parse in pieces either.
  if (!text.empty()) {
    for (const XmlPieces& how : kPieceSizes) EXPECT_FALSE(in_pieces(xml, how)) << xml;
  }
  try {
    parse_as_file(xml);
  } catch (const support::ParseError& e) {
    from_file = e.what();
  }
  EXPECT_EQ(from_file, text) << xml;
  return text;
}

}  // namespace

TEST(XmlTree, NamespacedTagsAndAttributeNames) {
  struct Case {
    std::string xml, tree;
  } cases[] = {
      {"<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 1 1'><rect id='r'/></svg>",
       kSvg + "svg[viewBox=0 0 1 1](" + kSvg + "rect[id=r])"},
      {"<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink'>"
       "<use xlink:href='#a' href='#b'/></svg>",
       kSvg + "svg(" + kSvg + "use[" + kXlink + "href=#a href=#b])"},
      {"<svg viewBox='0 0 1 1'><path d='M0 0'/></svg>", "svg[viewBox=0 0 1 1](path[d=M0 0])"},
      {"<s:svg xmlns:s='http://www.w3.org/2000/svg' s:fill='red' fill='blue'/>",
       kSvg + "svg[" + kSvg + "fill=red fill=blue]"},
      {"<svg xmlns='http://www.w3.org/2000/svg'><g xmlns=''><path/></g>"
       "<i:pgf xmlns:i='http://ns.adobe.com/AdobeIllustrator/10.0/' xml:space='preserve'/></svg>",
       kSvg + "svg(g(path) {http://ns.adobe.com/AdobeIllustrator/10.0/}pgf[" +
           "{http://www.w3.org/XML/1998/namespace}space=preserve])"},
  };
  for (const auto& c : cases) EXPECT_EQ(tree_of(c.xml), c.tree) << c.xml;
}

TEST(XmlTree, AttributeLookupIsExact) {
  const XmlTree tree = parse_xml("<svg viewBox='0 0 10 5' width='' a='1' a2='2'/>");
  std::vector<Element::Attribute> attrs;
  const Element root = tree.read(tree.root(), attrs);
  ASSERT_NE(root.get("viewBox"), nullptr);
  EXPECT_EQ(*root.get("viewBox"), "0 0 10 5");
  EXPECT_EQ(root.get("viewbox"), nullptr);
  ASSERT_NE(root.get("width"), nullptr);
  EXPECT_EQ(*root.get("width"), "");
  EXPECT_EQ(root.get("height"), nullptr);
  EXPECT_EQ(*root.get("a"), "1");
  EXPECT_EQ(tree.attribute(tree.root(), "viewBox"), "0 0 10 5");
  EXPECT_EQ(tree.attribute(tree.root(), "width"), "");
  EXPECT_EQ(tree.attribute(tree.root(), "a2"), "2");
  EXPECT_EQ(tree.attribute(tree.root(), "height"), std::nullopt);
}

TEST(XmlTree, TextTailsCommentsAndInstructions) {
  struct Case {
    std::string xml, tree;
  } cases[] = {
      {"<a>T1<b>T2</b>T3<c/>T4</a>", "a\"T1\"(b\"T2\"\"T3\" c\"T4\")"},
      {"<!-- before --><?pi x?><a>x<!-- c -->y<?pi data?>z<b/>p<!--q-->r</a><!-- after -->",
       "a\"xyz\"(b\"pr\")"},
      {"<a><![CDATA[<x>&amp;]]>!</a>", "a\"<x>&amp;!\""},
      {"<a>&lt;&gt;&amp;&quot;&apos;&#65;&#x42;&#xe9;</a>", "a\"<>&\"'AB\xC3\xA9\""},
      {"<a t='x&#10;y&#9;z&lt;'>\r\n</a>", "a[t=x\ny\tz<]\"\n\""},
      {"<a b='1\n2'/>", "a[b=1 2]"},
  };
  for (const auto& c : cases) EXPECT_EQ(tree_of(c.xml), c.tree) << c.xml;
}

TEST(XmlTree, InternalEntitiesAreExpanded) {
  // As Illustrator writes them: namespace names held in entities of the internal subset.
  std::string xml =
      "<?xml version='1.0' encoding='UTF-8'?>\n"
      "<!DOCTYPE svg PUBLIC '-//W3C//DTD SVG 1.1//EN' "
      "'http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd' [\n"
      "  <!ENTITY ns_svg 'http://www.w3.org/2000/svg'>\n"
      "  <!ENTITY ns_xlink 'http://www.w3.org/1999/xlink'>\n"
      "  <!ENTITY part 'E<tspan>in</tspan>'>\n"
      "]>\n"
      "<svg xmlns='&ns_svg;' xmlns:xlink='&ns_xlink;'><text>&part;!</text>"
      "<use xlink:href='#&#x61;'/></svg>";
  EXPECT_EQ(tree_of(xml), kSvg + "svg(" + kSvg + "text\"E\"(" + kSvg + "tspan\"in\"\"!\") " + kSvg +
                              "use[" + kXlink + "href=#a])");
}

TEST(XmlTree, MalformedDocumentsGiveExpatsDescriptionAndPlace) {
  struct Case {
    std::string xml, error;
  } cases[] = {
      {"", "no element found: line 1, column 0"},
      {"   \n", "no element found: line 2, column 0"},
      {"<a>", "no element found: line 1, column 3"},
      {"<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 10 10\"><rect width=\"5\" "
       "height=\"5\">\n</svg>\n",
       "mismatched tag: line 2, column 2"},
      {"<a b=1/>", "not well-formed (invalid token): line 1, column 5"},
      {"<a>\xff</a>", "not well-formed (invalid token): line 1, column 3"},
      {"<a>\n  <b>\xC3\xA9\xC3\xA9<</b></a>", "not well-formed (invalid token): line 2, column 8"},
      {"<a></a><b/>", "junk after document element: line 1, column 7"},
      {"<a x='1' x='2'/>", "duplicate attribute: line 1, column 9"},
      {"<a xmlns:x='u' x:b='1' xmlns:y='u' y:b='2'/>", "duplicate attribute: line 1, column 0"},
      {"<p:a/>", "unbound prefix: line 1, column 0"},
      {"<a>&#0;</a>", "reference to invalid character number: line 1, column 3"},
      {"  <?xml version='1.0'?><a/>",
       "XML or text declaration not at start of entity: line 1, column 2"},
      {"<a><![CDATA[x</a>", "unclosed CDATA section: line 1, column 17"},
      {"<a>&foo;</a>", "undefined entity: line 1, column 3"},
      {"<html><body/></html", "unclosed token: line 1, column 13"},
      // A namespace name holding the character that Expat joins names with.
      {"<a xmlns='urn:x}y'/>", "syntax error: line 1, column 0"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.xml), c.error) << c.xml;
}

TEST(XmlTree, EntitiesExpatLeavesUnexpandedAreRefused) {
  struct Case {
    std::string xml, error;
  } cases[] = {
      // Declared, if anywhere, in an external DTD, which is never read.
      {"<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" "
       "\"http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd\">\n<svg>x &nbsp; y</svg>",
       "undefined entity &nbsp;: line 2, column 7"},
      {"<!DOCTYPE x SYSTEM \"http://example.com/x.dtd\"><x>&e;</x>",
       "undefined entity &e;: line 1, column 49"},
      // External entities are never loaded.
      {"<!DOCTYPE x [<!ENTITY xxe SYSTEM \"file:///etc/passwd\">]><x>&xxe;</x>",
       "undefined entity &xxe;: line 1, column 59"},
      {"<!DOCTYPE x [<!ENTITY xxe SYSTEM \"file:///etc/passwd\">]><x a=\"&xxe;\"/>",
       "reference to external entity in attribute: line 1, column 62"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.xml), c.error) << c.xml;
}

TEST(XmlTree, ExternalDtdAndParameterEntitiesAreNotRead) {
  // Were either file read, the document would fail: both hold broken declarations.
  fs::path dir = fs::temp_directory_path() / ("tavrel_xml_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::string broken = (dir / "broken.dtd").string();
  std::ofstream(broken) << "<!ENTITY broken";
  std::string xml = "<!DOCTYPE svg SYSTEM \"file://" + broken +
                    "\" [\n<!ENTITY % ext SYSTEM \"file://" + broken +
                    "\">\n%ext;\n]>\n<svg>ok</svg>";
  EXPECT_EQ(tree_of(xml), "svg\"ok\"");
  fs::remove_all(dir);
}

TEST(XmlTree, EntityAmplificationIsRefused) {
  std::string xml = "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\">";
  for (int i = 1; i < 10; ++i) {
    xml += "<!ENTITY lol" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k) xml += i == 1 ? "&lol;" : "&lol" + std::to_string(i - 1) + ";";
    xml += "\">";
  }
  xml += "]><lolz>&lol9;</lolz>";
  EXPECT_EQ(error_of(xml),
            "limit on input amplification factor (from DTD and entities) breached: line 1, "
            "column 747");
}

TEST(XmlTree, DocumentOrderAndSubtreeText) {
  const XmlTree tree = parse_xml(
      "<svg><text x='1'>Hel<tspan>lo <tspan>wor</tspan>l</tspan>d<!-- no -->!</text>tail"
      "<g><rect/></g></svg>");
  std::vector<std::string> order;
  for_each(tree, [&](Node e) { order.emplace_back(tree.tag(e)); });
  EXPECT_EQ(order, (std::vector<std::string>{"svg", "text", "tspan", "tspan", "g", "rect"}));
  const Node text = first_child(tree, tree.root());
  EXPECT_EQ(text_content(tree, text), "Hello world!");
  EXPECT_EQ(text_content(tree, tree.root()), "Hello world!tail");
  EXPECT_EQ(tree.next_sibling(tree.root()), Node());
  EXPECT_EQ(first_child(tree, first_child(tree, tree.next_sibling(text))), Node());

  // The first characters, and how many elements inside were passed to reach them.
  std::string out;
  struct Case {
    size_t count;
    std::string text;
    size_t passed;
  } cases[] = {{0, "", 0},          {2, "He", 0},          {4, "Hell", 1},
               {9, "Hello wor", 2}, {10, "Hello worl", 2}, {50, "Hello world!", 2}};
  for (const auto& c : cases) {
    EXPECT_EQ(tree.first_chars(text, c.count, out), c.passed) << c.count;
    EXPECT_EQ(out, c.text) << c.count;
  }
  // Characters, not bytes.
  const XmlTree accents = parse_xml("<t>\xC3\xA9\xC3\xA9<b/>x</t>");
  EXPECT_EQ(accents.first_chars(accents.root(), 2, out), 0u);
  EXPECT_EQ(out, "\xC3\xA9\xC3\xA9");
  EXPECT_EQ(accents.first_chars(accents.root(), 3, out), 1u);
  EXPECT_EQ(out, "\xC3\xA9\xC3\xA9x");
}

// Long texts and values, and many elements: the stream runs over many blocks, and texts past a
// size are kept apart; everything reads back as it was written.
TEST(XmlTree, LargeDocumentsReadBackWhole) {
  const std::string long_value(5 * 1024 * 1024, 'v');
  const std::string long_text(200 * 1024, 't');
  std::string xml = "<svg a='" + long_value + "'>" + long_text;
  for (int i = 0; i < 100000; ++i)
    xml += "<r n='" + std::to_string(i) + "'>" + std::to_string(i) + "</r>" + (i % 7 ? "" : "\n");
  xml += long_text + "</svg>";
  const XmlTree tree = parse_xml(xml);
  EXPECT_EQ(tree.attribute(tree.root(), "a"), long_value);
  EXPECT_EQ(tree.text(tree.root()), long_text);
  int i = 0;
  Node last;
  for (Node r = first_child(tree, tree.root()); r; r = tree.next_sibling(r), ++i) {
    ASSERT_EQ(tree.attribute(r, "n"), std::to_string(i));
    ASSERT_EQ(tree.text(r), std::to_string(i));
    last = r;
  }
  EXPECT_EQ(i, 100000);
  EXPECT_EQ(tree.tail(last), long_text);
  int count = 0;
  for_each(tree, [&](Node) { ++count; });
  EXPECT_EQ(count, 100001);
}

TEST(XmlTree, OtherEncodingsComeOutAsUtf8) {
  std::string utf16le("\xFF\xFE", 2);
  for (char c : std::string("<a b='\xE9'>\xE9</a>")) {
    utf16le += c;
    utf16le += '\0';
  }
  // The two 0xE9 bytes above are U+00E9 in UTF-16.
  EXPECT_EQ(tree_of(utf16le), "a[b=\xC3\xA9]\"\xC3\xA9\"");
  EXPECT_EQ(tree_of("<?xml version='1.0' encoding='ISO-8859-1'?><a>\xE9</a>"), "a\"\xC3\xA9\"");
}

TEST(XmlTree, SingleByteEncodingsExpatDoesNotKnowAreRead) {
  struct Case {
    std::string encoding, bytes, utf8;
  } cases[] = {
      {"windows-1251", "\xCF\xF0\xE8\xE2\xE5\xF2", "\u041f\u0440\u0438\u0432\u0435\u0442"},
      {"WINDOWS-1250", "\x8A\xB9", "\u0160\u0105"},
      {"windows-1252", "\x80\x9F", "\u20ac\u0178"},
      {"cp1253", "\xC1", "\u0391"},
      {"ISO-8859-2", "\xA9\xB5", "\u0160\u013e"},
      {"iso-8859-15", "\xA4", "\u20ac"},
      {"ISO-8859-16", "\xAA", "\u0218"},
      {"KOI8-R", "\xF0\xD2", "\u041f\u0440"},
      {"macintosh", "\x8E", "\u00e9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.encoding);
    std::string xml = "<?xml version='1.0' encoding='" + c.encoding + "'?><a b='" + c.bytes + "'>" +
                      c.bytes + "</a>";
    EXPECT_EQ(tree_of(xml), "a[b=" + c.utf8 + "]\"" + c.utf8 + "\"");
  }
  // A byte the code page leaves undefined is malformed, as in any other encoding.
  EXPECT_EQ(error_of("<?xml version='1.0' encoding='windows-1253'?><a>\xAA</a>"),
            "not well-formed (invalid token): line 1, column 48");
}

TEST(XmlTree, EncodingsThatAreNotSingleByteStayUnknown) {
  for (std::string encoding :
       {"Shift_JIS", "EUC-JP", "GB18030", "UTF-7", "UTF-32", "IBM037", "no-such-encoding"}) {
    std::string xml = "<?xml version='1.0' encoding='" + encoding + "'?><a>x</a>";
    EXPECT_EQ(error_of(xml), "unknown encoding: line 1, column 30") << encoding;
  }
}

TEST(XmlTree, DeepNestingNeitherOverflowsWhenBuiltNorWhenFreed) {
  constexpr int kDepth = 100000;
  std::string xml;
  for (int i = 0; i < kDepth; ++i) xml += "<g>";
  xml += "deep";
  for (int i = 0; i < kDepth; ++i) xml += "</g>";
  {
    const XmlTree tree = parse_xml(xml);
    int depth = 0;
    Node e = tree.root();
    while (Node c = first_child(tree, e)) e = c, ++depth;
    EXPECT_EQ(depth, kDepth - 1);
    EXPECT_EQ(tree.text(e), "deep");
    EXPECT_EQ(text_content(tree, tree.root()), "deep");
    int count = 0;
    for_each(tree, [&](Node) { ++count; });
    EXPECT_EQ(count, kDepth);
  }

  // A document that fails deep down frees its partial tree as well.
  EXPECT_EQ(error_of(xml.substr(0, 3 * kDepth) + "</x>"),
            "mismatched tag: line 1, column " + std::to_string(3 * kDepth + 2));
}

TEST(XmlTree, PiecesGiveTheTreeOfAWholeParse) {
  std::string many = "<svg xmlns='http://www.w3.org/2000/svg'><g transform='scale(2)'>";
  for (int k = 0; k < 3000; ++k)
    many += "\n<path class='st" + std::to_string(k % 7) + "' d='M" + std::to_string(k) + " 0h4'/>";
  many += "</g>\n<g>" + std::string(100'000, 'x') + "<rect/></g></svg>\n";
  std::string deep = "<a>";
  for (int k = 0; k < 100; ++k) deep += "<b n='" + std::to_string(k) + "'>";
  deep += "<c/>";
  for (int k = 0; k < 100; ++k) deep += "</b>";
  deep += "</a>";
  const std::string docs[] = {
      "<?xml version='1.0' encoding='UTF-8'?>\n<!-- c -->\n<svg "
      "xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink'>\n <g "
      "id='a'>t<path d='M0 0'/>x<!-- <no/> -->y</g>\n <use xlink:href='#a'/>\n</svg>\n<!-- after "
      "-->\n",
      "\xEF\xBB\xBF<a><b k='>&lt;&#x41;'>1&amp;2</b><![CDATA[<c>]]><d/>\xC3\xA9</a>",
      "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?><a\r\n><b>l1\r\nl2\r</b\n><c "
      "x='a\r\nb\tc'/>\r<d/></a >",
      "<r xmlns:p='u1'><p:x><q xmlns:p='u2' p:y='1'><p:z/></q><p:w/></p:x><s "
      "xmlns='u3'><t/></s></r>",
      // Instructions of the name that ends a piece are the document's own.
      "<a><?pi x?><b/><?tavrel-piece-end?><c/>text<?tavrel-piece-end?></a>",
      many,
      deep,
  };
  for (const std::string& doc : docs) {
    tree_of(doc);
    EXPECT_TRUE(in_pieces(doc, {3, 1})) << doc.substr(0, 80);
  }
  // A document that comes out as one piece is parsed whole.
  EXPECT_FALSE(in_pieces(docs[0], {4, 1 << 20}));
  // So is one whose piece is a large part of it (its copy would stay beside it and the tree).
  const std::string big_text = "<a><b/><c>" + std::string(3 << 20, 'x') + "</c><d/></a>";
  EXPECT_FALSE(in_pieces(big_text, {3, 1}));
  // Markup the cut does not read the way Expat does is left to a whole parse.
  const std::string declined[] = {
      "<!DOCTYPE a [<!ENTITY e 'x'>]><a><b>&e;</b><c/></a>",
      "<?xml version='1.0' encoding='ISO-8859-1'?><a><b>\xE9</b><c/></a>",
      std::string("\xFF\xFE<\0a\0>\0<\0b\0/\0>\0<\0/\0a\0>\0", 24),
  };
  for (const std::string& doc : declined) {
    tree_of(doc);
    for (const XmlPieces& how : kPieceSizes) EXPECT_FALSE(in_pieces(doc, how));
  }
}

TEST(XmlTree, WhatFailsWholeFailsInPieces) {
  // Faults that lie in a later piece, or between pieces, than the element they concern.
  const std::string docs[] = {
      "<a><b/><c></d></a>",
      "<a><b/><c/></a><d/>",
      "<a><b/></a><a><c/></a>",
      "<a><b/><p:c/></a>",
      "<a xmlns:p='u'><b/></a><p:c/>",
      "<a><b/><c>&nope;</c></a>",
      "<a><b/><c x='<'/></a>",
      "<a><b/><c/>",
      "<a><b/><c/></a",
      "<a><b/><?xml version='1.0'?><c/></a>",
      "<a><b/><c>]]></c></a>",
      "<a><b/><c/><![CDATA[x</a>",
      "<a><b/><!-- x </a>",
      "<a><b/><c>\xff</c></a>",
      "<a><b/><c>\0</c></a>",
  };
  for (const std::string& doc : docs) EXPECT_NE(error_of(doc), "") << doc;
}
