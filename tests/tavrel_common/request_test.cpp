// Reading a request without a socket: the head with its refusals, and the body with its limits.
#include "tavrel_common/localserver/request.hpp"

#include <gtest/gtest.h>

#include <variant>

#include "test_support.hpp"

namespace {

using namespace tavrel_test;
namespace ls = tavrel_common::localserver;

// Each test puts request bytes into a `MemoryConnection` and reads the head through a
// `RequestReader`. The result is one of three: a `Request`, a `Refusal` with code and explanation,
// or nothing when no request was sent. The body is drawn later through the same reader, so bytes
// that arrived along with the head are not lost. The body tests compare the connection's consumed
// count with the head size to tell a refused body from one that was read. The JSON tests build on
// that and look at the parsed record.
constexpr std::uint16_t PORT = 8123;

// A request head read from the pieces; the reader stays, for the body.
struct Read {
  // The members are initialised in the order of their declaration, and each needs the one before:
  // the reader takes the connection, and the head is read through the reader. Reordering the
  // fields would break this.
  explicit Read(std::vector<std::string> pieces)
      : conn(std::move(pieces)), reader(conn), head(reader.read_head()) {}
  // Throws `std::bad_variant_access` when the head was refused or nothing was sent, so it suits
  // tests that expect a valid head.
  ls::Request& req() { return std::get<ls::Request>(head); }

  ls::MemoryConnection conn;
  ls::RequestReader reader;
  ls::Head head;
};

TEST(RequestHead, MalformedHeadsAreRefused) {
  struct Case {
    const char* what;
    std::string raw;
    int code;
    std::string explanation;
  };
  std::string many = "GET / HTTP/1.1\r\n";
  // 101 headers, one more than the 100 that are accepted.
  for (int i = 0; i < 101; ++i) many += "X-H" + std::to_string(i) + ": v\r\n";
  const Case cases[] = {
      {"no version", "GET /\r\n\r\n", 400, "Bad request syntax ('GET /')"},
      {"four words", "GET / x HTTP/1.1\r\n\r\n", 400, "Bad request syntax ('GET / x HTTP/1.1')"},
      {"bad version", "GET / HTTQ/1.1\r\n\r\n", 400, "Bad request version ('HTTQ/1.1')"},
      {"version without minor", "GET / HTTP/1\r\n\r\n", 400, "Bad request version ('HTTP/1')"},
      {"version 2", "GET / HTTP/2.0\r\n\r\n", 505, "Invalid HTTP version (2.0)"},
      {"header without colon", "GET / HTTP/1.1\r\nHost 127.0.0.1:8123\r\n\r\n", 400,
       "Bad header line"},
      {"header with a blank in its name", "GET / HTTP/1.1\r\nX Y: z\r\n\r\n", 400,
       "Bad header line"},
      {"folded line first", "GET / HTTP/1.1\r\n folded: x\r\n\r\n", 400, "Bad header line"},
      {"over-long request line", "GET /" + std::string(70000, 'a') + " HTTP/1.1\r\n\r\n", 414, ""},
      {"over-long header line", "GET / HTTP/1.1\r\nX: " + std::string(70000, 'a') + "\r\n\r\n", 431,
       "Line too long"},
      {"too many headers", many + "\r\n", 431, "Too many headers"},
  };
  for (const auto& c : cases) {
    Read r({c.raw});
    // `get_if` gives null for the other outcomes, so a head wrongly accepted fails with the case's
    // name instead of throwing.
    const auto* refusal = std::get_if<ls::Refusal>(&r.head);
    ASSERT_NE(refusal, nullptr) << c.what;
    EXPECT_EQ(refusal->code, c.code) << c.what;
    EXPECT_EQ(refusal->explanation, c.explanation) << c.what;
  }
}

TEST(RequestHead, ExactlyAHundredHeadersAndALineOfTheLimitAreRead) {
  std::string head = "GET / HTTP/1.1\r\n";
  // These 99 and the long one below make exactly 100 headers.
  for (int i = 0; i < 99; ++i) head += "X-H" + std::to_string(i) + ": v\r\n";
  // 65536 bytes with its line end.
  head += "X-Long: " + std::string(65536 - 10, 'a') + "\r\n\r\n";
  Read r({head});
  ASSERT_TRUE(std::holds_alternative<ls::Request>(r.head));
  EXPECT_EQ(r.req().headers.size(), 100u);
  // The name with colon and blank takes 8 bytes and the line end 2, which leaves 65526 for the
  // value. The limit therefore covers the whole line, line end included.
  EXPECT_EQ(r.req().header("X-Long")->size(), 65536u - 10);
}

TEST(RequestHead, NothingSentGivesNothing) {
  for (std::string raw : {"", "\r\n", "   \r\n"}) {
    Read r({raw});
    // This is neither a request nor a refusal, which lets the caller close without a reply.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(r.head)) << raw;
  }
}

TEST(RequestHead, BareLineEndsFoldedValuesAndTargetKeptAsSent) {
  Read r(
      {"GET /a/../B%20c?k=1&k=2 HTTP/1.0\nHost:  127.0.0.1:8123 \n"
       "X-Folded: one\n  two\n\n"});
  ls::Request& req = r.req();
  EXPECT_EQ(req.method, "GET");
  // The target is neither decoded nor normalised: "..", "%20" and the repeated key all reach the
  // route as sent.
  EXPECT_EQ(req.target, "/a/../B%20c?k=1&k=2");
  // Found by a lower-case name, and without the blanks that stood around the value.
  EXPECT_EQ(req.header("host"), "127.0.0.1:8123");
  // The line end and the two blanks of the continuation become a single blank.
  EXPECT_EQ(req.header("X-Folded"), "one two");
}

TEST(RequestHead, TheFirstOfARepeatedHeaderCountsInAnyLetterCase) {
  Read r({"GET / HTTP/1.1\r\nx-a: one\r\nX-A: two\r\nEmpty:\r\n\r\n"});
  EXPECT_EQ(r.req().header("X-A"), "one");
  // An empty value is still a header that is present, unlike the missing one below, which gives no
  // value.
  EXPECT_EQ(r.req().header("EMPTY"), "");
  EXPECT_EQ(r.req().header("missing"), std::nullopt);
}

TEST(RequestHead, AHeadArrivingInPiecesReadsTheSame) {
  std::string head = "POST /x?k=1 HTTP/1.1\r\nHost: 127.0.0.1:8123\r\nX-A: one\r\n" +
                     std::string("Content-Length: 5\r\n\r\n");
  // The second split cuts at the awkward places: inside the version, between CR and LF, within the
  // closing blank line and within the body.
  std::vector<std::vector<std::string>> splits = {
      {"POST /x?k=1 HTTP/1.1\r\n", "Host: 127.0.0.1:8123\r\n", "X-A: one\r\n",
       "Content-Length: 5\r\n", "\r\n", "hello"},
      {"POST /x?k=1 HT", "TP/1.1\r", "\nHost: 127.0.0.1:8123\r\nX-A: o",
       "ne\r\nContent-Length: 5\r\n\r", "\nhel", "lo"},
  };
  std::vector<std::string> bytes;
  // The hardest split: every byte arrives as a piece of its own.
  for (char c : head + "hello") bytes.emplace_back(1, c);
  splits.push_back(bytes);
  for (const auto& pieces : splits) {
    Read r(pieces);
    ASSERT_TRUE(std::holds_alternative<ls::Request>(r.head)) << pieces.size();
    ls::Request& req = r.req();
    // Target, header and body are joined into one text, with "?" standing for a missing part, so
    // one comparison covers the whole request.
    EXPECT_EQ(req.target + "|" + std::string(req.header("X-A").value_or("?")) + "|" +
                  req.body(5).value_or("?"),
              "/x?k=1|one|hello")
        << pieces.size();
  }
}

TEST(RequestHead, APeerThatStopsInsideTheHeadersGivesWhatCame) {
  Read r({"GET /x HTTP/1.1\r\nHost: 127.0.0.1:8123\r\nX-A: on"});
  ASSERT_TRUE(std::holds_alternative<ls::Request>(r.head));
  // The last line has no line end, yet it counts as a header with the part of the value that came.
  // A head cut off in this way is not refused.
  EXPECT_EQ(r.req().header("X-A"), "on");
}

TEST(RequestHead, LengthParsing) {
  EXPECT_EQ(ls::detail::parse_length("0"), 0);
  EXPECT_EQ(ls::detail::parse_length("65536"), 65536);
  EXPECT_EQ(ls::detail::parse_length("+5"), 5);
  // A sign is accepted here, so a negative number parses. Turning it down is left to the reading
  // of the body.
  EXPECT_EQ(ls::detail::parse_length("-1"), -1);
  EXPECT_EQ(ls::detail::parse_length(""), std::nullopt);
  EXPECT_EQ(ls::detail::parse_length("-"), std::nullopt);
  EXPECT_EQ(ls::detail::parse_length("1e3"), std::nullopt);
  // This is 2 to the power of 63, one above the largest signed 64-bit value. It must give no value
  // rather than wrap to a negative one.
  EXPECT_EQ(ls::detail::parse_length("9223372036854775808"), std::nullopt);
}

std::string cl(std::size_t n) {
  return "Content-Length: " + std::to_string(n);
}

// A POST head with the lines, and a body sent as a piece of its own, so that what was read shows.
struct Post : Read {
  Post(const std::vector<std::string>& lines, const std::string& body)
      : Read({request("POST", "/x", PORT, lines), body}),
        head_size(request("POST", "/x", PORT, lines).size()) {}
  // The bytes up to the start of the body: a consumed count equal to this means that no body byte
  // was taken.
  std::size_t head_size;
};

TEST(Body, ExactLimitIsReadAndOneMoreStaysUnread) {
  std::string at_limit(1000, 'a');
  Post ok({cl(1000)}, at_limit);
  // The argument is the largest length accepted, and it is inclusive.
  EXPECT_EQ(ok.req().body(1000), at_limit);
  EXPECT_TRUE(ok.req().body_read());
  EXPECT_EQ(ok.conn.consumed(), ok.head_size + 1000);

  Post refused({cl(1001)}, std::string(1001, 'a'));
  // The declared length alone decides, before any reading. The result is no value rather than a
  // body cut to 1000 bytes.
  EXPECT_EQ(refused.req().body(1000), std::nullopt);
  EXPECT_FALSE(refused.req().body_read());
  EXPECT_EQ(refused.conn.consumed(), refused.head_size);
}

TEST(Body, BadLengthsGiveNoneAndReadNothing) {
  for (std::string value :
       {"-1", "12abc", "abc", "1 2", "0x10", "1.0", "99999999999999999999999"}) {
    // The body has 12 bytes, so a parser that stopped at the first letter would take "12abc" as 12
    // and read it all. The generous limit below rules out size as the reason for the refusal.
    Post r({"Content-Length: " + value}, "0123456789ab");
    EXPECT_EQ(r.req().body(1 << 20), std::nullopt) << value;
    EXPECT_FALSE(r.req().body_read()) << value;
    EXPECT_EQ(r.conn.consumed(), r.head_size) << value;
  }
}

TEST(Body, MissingOrEmptyLengthIsAnEmptyBodyAndSetsTheFlag) {
  for (std::vector<std::string> lines : {std::vector<std::string>{}, {"Content-Length:"}}) {
    Post r(lines, "stray");
    // No length means an empty body, not a refusal, and the stray bytes are not taken for one.
    EXPECT_EQ(r.req().body(10), "");
    EXPECT_TRUE(r.req().body_read());
    EXPECT_EQ(r.conn.consumed(), r.head_size);
  }
}

TEST(Body, ConnectionEndingEarlyGivesWhatCame) {
  // 100 bytes are declared and 10 come. The short text is returned as it is, so a caller that
  // needs the full length has to compare for itself.
  Post r({cl(100)}, "only ten b");
  EXPECT_EQ(r.req().body(1000), "only ten b");
}

TEST(Body, BytesThatCameWithTheHeadBelongToTheBody) {
  // Head and body share one piece, so the reader may already hold body bytes when the head ends.
  // They must come first in the body.
  Read r({request("POST", "/", PORT, {cl(11)}) + "hello world"});
  EXPECT_EQ(r.req().body(100), "hello world");
}

TEST(Body, ReadingAwayTakesWhatBodyWouldAndNoMore) {
  // 3145728 bytes are declared, and the trailing "next" shows that reading stops exactly there.
  Post within({cl(3 << 20)}, std::string(3 << 20, 'z') + "next");
  within.req().read_away_body(3 << 20);
  EXPECT_TRUE(within.req().body_read());
  EXPECT_EQ(within.conn.consumed(), within.head_size + (3 << 20));
  // One over the limit of 100, a negative number and no number at all: each leaves the body unread
  // and its flag unset.
  for (std::string value : {"101", "-1", "x"}) {
    Post refused({"Content-Length: " + value}, std::string(101, 'z'));
    refused.req().read_away_body(100);
    EXPECT_FALSE(refused.req().body_read()) << value;
    EXPECT_EQ(refused.conn.consumed(), refused.head_size) << value;
  }
}

TEST(Body, ARequestWithoutASourceHasAnEmptyBody) {
  ls::Request req;
  // The header promises 5 bytes, but a request built by hand has nothing to read from. The body is
  // empty and counts as read.
  req.headers = {{"Content-Length", "5"}};
  EXPECT_EQ(req.body(10), "");
  EXPECT_TRUE(req.body_read());
}

// The declared length is passed separately, so it must match the body's size for the whole text to
// be parsed.
std::string json_body_of(const std::string& body, std::size_t declared) {
  Post r({cl(declared)}, body);
  return r.req().json_body().dump();
}

TEST(JsonBody, LimitIsExactly65536Bytes) {
  auto padded = [](std::size_t size) {
    std::string s = "{\"agencies\": [\"adobe\"], \"pad\": \"";
    // The opening part is 32 bytes and the closing quote and brace take 2, so a size of 65536
    // needs 65502 filler bytes. A size below 34 would make the count wrap around.
    s += std::string(size - s.size() - 2, 'x');
    return s + "\"}";
  };
  auto at_limit = padded(65536);
  ASSERT_EQ(at_limit.size(), 65536u);
  auto parsed = nlohmann::ordered_json::parse(json_body_of(at_limit, at_limit.size()));
  EXPECT_EQ(parsed["agencies"][0], "adobe");

  auto over = padded(65537);
  Post r({cl(over.size())}, over);
  // Too large a body gives the same empty record as bad JSON, so a route cannot tell the two apart
  // from the result. The next check shows that nothing was read.
  EXPECT_EQ(r.req().json_body().dump(), "{}");
  EXPECT_EQ(r.conn.consumed(), r.head_size);
}

TEST(JsonBody, AnythingButAnObjectGivesTheEmptyRecord) {
  using namespace std::string_literals;
  // A NUL byte after a valid object, or where a value or a space should be, is no JSON either.
  const std::string cases[] = {"[1, 2]",
                               "42",
                               "\"text\"",
                               "null",
                               "{\"a\": ",
                               "{\"a\": \"\xff\"}",
                               "{'a': 1}",
                               "",
                               "{\"a\": NaN}",
                               "{\"agencies\": [\"adobe\"]}\0and more text"s,
                               "{\"agencies\": [\"adobe\"]}\0"s,
                               "{\"a\":\0 1}"s};
  // The size includes the NUL bytes, which the `s` suffix keeps in the strings above. Without it,
  // each would end at its first NUL, and two of them would become valid objects.
  for (const auto& c : cases) EXPECT_EQ(json_body_of(c, c.size()), "{}") << c;
}

TEST(JsonBody, MembersKeepTheOrderOfTheText) {
  // The keys are out of alphabetical order at both levels, so a record that sorts its members
  // would show.
  std::string text = "{\"z\": 1, \"a\": {\"y\": 2, \"b\": 3}, \"m\": \"\xc3\xa9\"}";
  EXPECT_EQ(json_body_of(text, text.size()),
            "{\"z\":1,\"a\":{\"y\":2,\"b\":3},\"m\":\"\xc3\xa9\"}");
}

}  // namespace
