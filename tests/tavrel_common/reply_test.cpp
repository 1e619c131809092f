// Replies as bytes: the head with its fixed headers, and the ways of making a reply.
#include "tavrel_common/localserver/reply.hpp"

#include <gtest/gtest.h>

#include <boost/beast/version.hpp>

#include "support/files.hpp"
#include "test_support.hpp"

namespace {

using namespace tavrel_test;
namespace ls = tavrel_common::localserver;

// Replies are built with each of the making functions and checked as plain values, then turned
// into bytes in two ways. `reply_head` takes the server name and the time as arguments, so a whole
// head can be compared as fixed text. `write_reply` sends head and body to a connection, here one
// that records each write. The read-away mark checked on the JSON and error replies is what the
// request handling goes by when a POST body is still unread.
TEST(ReplyHead, StatusLineServerDateFixedHeadersThenExtras) {
  auto r = ls::make_reply(201, "hello", "text/plain",
                          {{"X-One", "1"}, {"Content-Disposition", "attachment"}});
  // Compared as one text, so order counts: the fixed headers come first and the extras follow in
  // the order given. The length 5 is that of "hello".
  EXPECT_EQ(ls::reply_head(r, "tavrelCek", 784111777),
            "HTTP/1.0 201 Created\r\n"
            "Server: tavrelCek " BOOST_BEAST_VERSION_STRING
            "\r\n"
            "Date: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
            "Content-Type: text/plain\r\n"
            "Content-Length: 5\r\n"
            "Cache-Control: no-store\r\n"
            "X-Content-Type-Options: nosniff\r\n"
            "Referrer-Policy: no-referrer\r\n"
            "X-One: 1\r\n"
            "Content-Disposition: attachment\r\n"
            "\r\n");
}

TEST(ReplyHead, HttpDateForm) {
  EXPECT_EQ(ls::detail::http_date(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(ls::detail::http_date(0), "Thu, 01 Jan 1970 00:00:00 GMT");
  // The leap day of a century year, which exists because 2000 is divisible by 400. A calendar that
  // dropped it would give 1 March.
  EXPECT_EQ(ls::detail::http_date(951782400), "Tue, 29 Feb 2000 00:00:00 GMT");
}

TEST(ReplyHead, TheReasonPhraseIsTheStandardOneOrNone) {
  auto line = [](int code) {
    std::string head = ls::reply_head(ls::make_reply(code, "", "text/plain"), "x", 0);
    return head.substr(0, head.find("\r\n"));
  };
  EXPECT_EQ(line(507), "HTTP/1.0 507 Insufficient Storage");
  EXPECT_EQ(line(431), "HTTP/1.0 431 Request Header Fields Too Large");
  // 299 has no standard phrase. The blank after the code stays, because the status line keeps its
  // separator even when the phrase is empty.
  EXPECT_EQ(line(299), "HTTP/1.0 299 ");
}

TEST(Replies, JsonReplyIsPureAsciiOnOneLine) {
  auto r = ls::json_reply(support::json::Value::object(
      {{"name", "Müller 日本 😀"}, {"list", support::json::Value::array({1, 2.5, nullptr})}}));
  EXPECT_EQ(r.code, 200);
  EXPECT_EQ(r.content_type, "application/json; charset=utf-8");
  // "ü" takes one escape, while the emoji lies above U+FFFF and needs the surrogate pair d83d and
  // de00. The blanks after colons and commas are part of the expected form.
  EXPECT_EQ(r.text(),
            "{\"name\": \"M\\u00fcller \\u65e5\\u672c \\ud83d\\ude00\", \"list\": [1, 2.5, null]}");
  EXPECT_FALSE(r.read_away_body);
}

TEST(Replies, ErrorReplyHoldsOkFalseAndTheMessageAndReadsAwayTheBody) {
  auto r = ls::error_reply(404, "Tidak ada.", {{"X-A", "b"}});
  EXPECT_EQ(r.code, 404);
  EXPECT_EQ(r.text(), "{\"ok\": false, \"message\": \"Tidak ada.\"}");
  EXPECT_EQ(r.content_type, "application/json; charset=utf-8");
  EXPECT_EQ(r.extra, (ls::ExtraHeaders{{"X-A", "b"}}));
  // Without this mark, a refused POST would be answered with its body still waiting in the
  // connection.
  EXPECT_TRUE(r.read_away_body);
}

TEST(Replies, TheServersOwnErrorIsPlainText) {
  auto r = ls::server_error_reply(400, "Bad header line");
  EXPECT_EQ(r.text(), "400 Bad Request: Bad header line\n");
  EXPECT_EQ(r.content_type, "text/plain; charset=utf-8");
  // With an empty explanation the colon and blank go too, leaving just the code, the phrase and
  // the line end.
  EXPECT_EQ(ls::server_error_reply(414, "").text(), "414 URI Too Long\n");
}

TEST(Replies, PageCarriesThePolicyAndIsReadAtEveryCall) {
  TempDir dir;
  auto file = dir / "index.html";
  support::write_file_atomic(file.string(), "<p>one</p>");
  auto first = ls::page_reply(file);
  EXPECT_EQ(first.code, 200);
  EXPECT_EQ(first.content_type, "text/html; charset=utf-8");
  // The policy is compared whole, so any change to it has to be made here as well.
  EXPECT_EQ(first.extra,
            (ls::ExtraHeaders{{"Content-Security-Policy",
                               "default-src 'self'; img-src 'self' blob: data:; style-src 'self' "
                               "'unsafe-inline'; script-src 'self' 'unsafe-inline'; connect-src "
                               "'self'; frame-ancestors 'none'"}}));
  EXPECT_EQ(first.text(), "<p>one</p>");
  // The file is replaced between two calls and the new text must come back, so a reply may not be
  // served from a copy kept in memory.
  support::write_file_atomic(file.string(), "<p>two</p>");
  EXPECT_EQ(ls::page_reply(file).text(), "<p>two</p>");
  EXPECT_THROW(ls::page_reply(dir / "missing.html"), support::FileNotFoundError);
}

TEST(WriteReply, SmallRepliesLeaveInOneWriteAndHeadRepliesWithoutTheirBody) {
  // Records each write, so that how the reply left shows.
  struct Writes : ls::Connection {
    // Writing a reply needs no input, so this connection always reports its end.
    std::size_t read_some(char*, std::size_t) override { return 0; }
    // The view is copied into a string because it need not stay valid after the call.
    void write(std::string_view data) override { pieces.emplace_back(data); }
    std::vector<std::string> pieces;
  };
  // The limit of 65536 counts the body alone: a body of exactly that size still leaves together
  // with its head in one write, and one byte more makes it two.
  for (std::size_t size : {std::size_t{0}, std::size_t{65536}, std::size_t{65537}}) {
    auto r = ls::make_reply(200, std::string(size, 'b'), "text/plain");
    Writes full, head_only;
    ls::write_reply(full, r, "x", true);
    ls::write_reply(head_only, r, "x", false);
    ASSERT_EQ(full.pieces.size(), size <= 65536 ? 1u : 2u) << size;
    // Two writes are joined before parsing, since the split must not change the bytes that the
    // peer sees.
    Reply whole =
        parse_reply(full.pieces.size() == 1 ? full.pieces[0] : full.pieces[0] + full.pieces[1]);
    EXPECT_EQ(whole.body.size(), size);
    ASSERT_EQ(head_only.pieces.size(), 1u);
    Reply head = parse_reply(head_only.pieces[0]);
    // Without the body, the head still announces the full size, even for the body that would have
    // needed a second write.
    EXPECT_EQ(head.header("Content-Length"), std::to_string(size));
    EXPECT_EQ(head.body, "");
  }
}

}  // namespace
