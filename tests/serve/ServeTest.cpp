// quorl-afc serve, as it runs: the real server on a free loopback port
// (127.0.0.1 only), spoken to over HTTP.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "ServerProcess.h"
#include "ToolTestSupport.h"

using nlohmann::json;
using namespace QuorlServeTest;
using QuorlToolTest::ReadFile;
using QuorlToolTest::RunTool;
using QuorlToolTest::TempDir;

namespace {

// The longest a test waits for the server to exit after a signal.
constexpr auto kShort = std::chrono::seconds(20);

// The golden corpus (UTF-8, UTF-16, ISO-8859-1 and empty documents among
// the test part), a model trained on it and one trained on five of its
// eight classes, shared by the tests.
struct Corpus {
  TempDir dir;
  std::string model, other, rules;
  std::vector<std::string> documents;  // test documents, sorted
  // If the corpus script fails, the constructor returns early and leaves documents empty, which
  // SetUp turns into a failure of each test.
  Corpus() {
    // The slash binds tighter than the plus, so the path is put together first and then joined to
    // the command.
    const std::string make = "bash " QUORL_SOURCE_DIR "/tests/golden/corpus.sh " + dir / "corpus" + " >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0) return;
    model = dir / "a.model";
    other = dir / "b.model";
    rules = QUORL_SOURCE_DIR "/tests/data/rules/example-rules.xml";
    // Calibrated, so that the probabilities can be asked for too.
    RunTool({"train", dir / "corpus/train", "-o", model, "--calibrate"});
    // The five class folders are copied under a new root because train takes a folder whose
    // subfolders are the classes.
    std::filesystem::create_directories(dir / "five");
    for (const char* lang : {"de", "en", "es", "it", "pl"}) {
      std::filesystem::copy(dir / ("corpus/train/" + std::string(lang)), dir / ("five/" + std::string(lang)),
                            std::filesystem::copy_options::recursive);
    }
    // Trained without a calibration, which the test of bad requests needs to have probabilities
    // refused.
    RunTool({"train", dir / "five", "-o", other});
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir / "corpus/test")) {
      if (e.is_regular_file()) documents.push_back(e.path().string());
    }
    // A directory is walked in no fixed order. Sorting makes the order, and with it the ids and
    // the indexes used in the tests, the same on each run.
    std::sort(documents.begin(), documents.end());
  }
};

// Built on the first call and kept until the program ends, because making the corpus and training
// two models takes time. The tests share its files, so a test that has to change a model works on
// a copy.
Corpus& Shared() {
  static Corpus c;
  return c;
}

// classify --format json (or rules classify) of the documents, each line
// without its "path": what the server must answer.
std::vector<json> Expected(const std::vector<std::string>& command, const std::vector<std::string>& documents) {
  std::vector<std::string> args = command;
  // The documents follow the options, and the results are used by index: entry i belongs to
  // document i.
  args.insert(args.end(), documents.begin(), documents.end());
  const auto run = RunTool(args);
  std::vector<json> out;
  for (const std::string& line : QuorlToolTest::Lines(run.out)) {
    if (line.empty()) continue;
    json j = json::parse(line);
    // The server gets contents and not files, so it has no path to report.
    j.erase("path");
    out.push_back(j);
  }
  return out;
}

// About 3 KB of UTF-8 text from the corpus: a batch of 1000 of them keeps
// one classifier busy for a while.
std::string LongText() {
  std::string text;
  for (const std::string& d : Shared().documents) {
    // Looks at the first character of the file name: 000.txt counts as numbered, a name that
    // starts with a letter does not.
    const bool numbered = std::isdigit(static_cast<unsigned char>(d[d.rfind('/') + 1])) != 0;  // not latin1, utf16
    if (numbered && (d.find("/de/") != std::string::npos || d.find("/en/") != std::string::npos)) text += ReadFile(d);
  }
  // Bytes of the form 10xxxxxx continue a UTF-8 character, so the cut moves back until it stands
  // before the start of one. If a two-byte character fills bytes 2999 and 3000, the cut goes from
  // 3000 to 2999 and drops it whole. Half a character would make the JSON library throw when the
  // text is serialized.
  size_t cut = std::min<size_t>(text.size(), 3000);
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

// Does not throw: without an answer it gives null, and for a body that is not JSON a discarded
// value. Neither is an object, so the checks that follow fail with a message instead of ending in
// an exception.
json Body(const httplib::Result& r) { return r ? json::parse(r->body, nullptr, false) : json(); }

uint32_t Crc(const std::string& bytes) {
  return static_cast<uint32_t>(
      crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

class Serve : public ::testing::Test {
 protected:
  void SetUp() override {
    // The server closes a connection whose body it refuses while the client
    // may still be sending it.
    ::signal(SIGPIPE, SIG_IGN);
    // A fatal failure in SetUp keeps the test body from running on files that do not exist.
    ASSERT_FALSE(Shared().documents.empty()) << "the golden corpus could not be made";
  }
  // The first test to be constructed sets off the building of the corpus here.
  Corpus& c = Shared();
  // New for each test, so logs, sockets and copied models do not meet those of another test.
  TempDir tmp;
};

TEST_F(Serve, AnswersAsTheClassifyCommandDoes) {
  ServerProcess server({"-m", c.model, "-r", c.rules, "--threads", "2"}, tmp / "log");
  ASSERT_TRUE(server.Started()) << server.Log();
  auto client = server.Client();
  // The command line tool is the measure: the same model and documents must give equal JSON from
  // both, field for field.
  const std::vector<json> expected = Expected({"classify", "-m", c.model, "--format", "json"}, c.documents);
  ASSERT_EQ(expected.size(), c.documents.size());

  // One document as its raw bytes, and (when it is UTF-8) as JSON text; all
  // UTF-8 documents as one batch, in order, with their ids.
  json batch = json::array();
  std::vector<json> batchExpected;
  for (size_t i = 0; i < c.documents.size(); ++i) {
    const std::string bytes = ReadFile(c.documents[i]);
    const auto raw = client->Post("/classify", bytes, "application/octet-stream");
    ASSERT_TRUE(raw && raw->status == 200) << c.documents[i];
    EXPECT_EQ(Body(raw), expected[i]) << c.documents[i];
    // Serializing a string that is not valid UTF-8 throws in this JSON library, so a trial dump
    // tells which documents can travel as JSON text.
    bool utf8 = true;
    try {
      (void)json(bytes).dump();
    } catch (const json::exception&) {
      utf8 = false;  // only its raw bytes can be sent
    }
    if (utf8) {
      const json text{{"text", bytes}};
      const auto r = client->Post("/classify", text.dump(), "application/json");
      ASSERT_TRUE(r && r->status == 200) << c.documents[i];
      EXPECT_EQ(Body(r), expected[i]) << c.documents[i];
      batch.push_back(json{{"text", bytes}, {"id", i}});
      json e = expected[i];
      // The server hands back the id it was given. It is the index in the whole list, so it has
      // gaps where a document was not UTF-8.
      e["id"] = i;
      batchExpected.push_back(e);
    }
  }
  // Guards against a corpus in which hardly any document takes the JSON and batch paths.
  ASSERT_GT(batch.size(), 50u);
  const auto b = client->Post("/classify/batch", json{{"documents", batch}}.dump(), "application/json");
  ASSERT_TRUE(b && b->status == 200);
  // Compares the arrays as a whole, so a result in the wrong place fails as well.
  EXPECT_EQ(Body(b)["results"], json(batchExpected));

  // The rules, as rules classify.
  const std::vector<json> ruled = Expected({"rules", "classify", "-r", c.rules, "--format", "json"}, c.documents);
  // Every seventh document is enough here.
  for (size_t i = 0; i < c.documents.size(); i += 7) {
    const auto r = client->Post("/rules/classify", ReadFile(c.documents[i]), "text/plain");
    ASSERT_TRUE(r && r->status == 200);
    EXPECT_EQ(Body(r), ruled[i]) << c.documents[i];
  }

  // k, threshold and probabilities as classify has them, for every document.
  const std::vector<json> ranked = Expected(
      {"classify", "-m", c.model, "--format", "json", "-k", "3", "--threshold", "0.5", "--probabilities"}, c.documents);
  ASSERT_EQ(ranked.size(), c.documents.size());
  for (size_t i = 0; i < c.documents.size(); ++i) {
    // The query parameters mirror the options given to the tool above: -k 3, --threshold 0.5 and
    // --probabilities.
    const auto r = client->Post("/classify?k=3&threshold=0.5&probabilities=1", ReadFile(c.documents[i]), "text/plain");
    ASSERT_TRUE(r && r->status == 200) << c.documents[i];
    EXPECT_EQ(Body(r), ranked[i]) << c.documents[i];
  }
  // explain: the matched features of the text, in text order.
  const std::string german = ReadFile(c.dir / "corpus/test/de/000.txt");
  const json explained = Body(client->Post("/classify?explain=1", german, "text/plain"));
  ASSERT_EQ(explained["class"], "de");
  ASSERT_FALSE(explained["features"].empty());
  // Starts below zero so that a feature at position 0 passes. Equal starts are allowed, since
  // several features may begin at the same place.
  int previous = -1;
  for (const json& f : explained["features"]) {
    EXPECT_GT(f["length"].get<int>(), 0);
    EXPECT_GE(f["start"].get<int>(), previous);
    previous = f["start"];
    EXPECT_NE(german.find(f["text"].get<std::string>()), std::string::npos) << f;
  }

  // /health, /model, /metrics.
  EXPECT_EQ(Body(client->Get("/health"))["status"], "ok");
  const json model = Body(client->Get("/model"));
  EXPECT_EQ(model["classes"], json({"cs", "de", "en", "es", "it", "pl", "pt", "ru"}));
  char crc[16];
  // Eight hex digits with leading zeros, the form in which the server reports the checksum of the
  // model file.
  std::snprintf(crc, sizeof crc, "%08x", Crc(ReadFile(c.model)));
  EXPECT_EQ(model["checksum"], crc);
  // The first model loaded is generation 1; the reload test counts on from there.
  EXPECT_EQ(model["generation"], 1);
  EXPECT_TRUE(model["settings"].contains("max-features"));
  EXPECT_FALSE(model["loaded_at"].get<std::string>().empty());
  const auto metrics = client->Get("/metrics");
  ASSERT_TRUE(metrics && metrics->status == 200);
  // Raw, JSON, in the batch, with the options, and the explained one.
  const size_t classified = 2 * batch.size() + 2 * c.documents.size() + 1;
  EXPECT_NE(
      metrics->body.find("quorl_serve_documents_classified_total{classifier=\"model\"} " + std::to_string(classified)),
      std::string::npos)
      << metrics->body;
  EXPECT_NE(metrics->body.find("quorl_serve_request_duration_seconds_bucket{endpoint=\"/classify\",le=\"+Inf\"}"),
            std::string::npos);
  // A batch counts as one request here, however many documents it holds.
  EXPECT_NE(metrics->body.find("quorl_serve_requests_total{endpoint=\"/classify/batch\",code=\"200\"} 1"),
            std::string::npos);

  // One access log line per request.
  server.Signal(SIGTERM);
  // The log is read after the server has exited, when no further line can be added to it.
  EXPECT_EQ(server.Wait(kShort), 0);
  const std::string log = server.Log();
  size_t lines = 0;
  // The quote right after the path keeps batch and rules requests out, while requests with a query
  // string are meant to match, so the log shows the path without it.
  for (size_t at = log.find("\"POST /classify\" 200"); at != std::string::npos;
       at = log.find("\"POST /classify\" 200", at + 1))
    ++lines;
  // Raw and with options for each document, as JSON for the UTF-8 ones, and the explained one:
  // with 80 and 70 that is 160 + 70 + 1 = 231.
  EXPECT_EQ(lines, 2 * c.documents.size() + batch.size() + 1);
}

TEST_F(Serve, BadRequestsGetAStatusAndAOneLineReason) {
  // The model of five classes, without a calibration.
  ServerProcess server(
      {"-m", c.other, "--threads", "1", "--max-batch", "5", "--max-request-bytes", "100000", "--quiet"}, tmp / "log");
  ASSERT_TRUE(server.Started()) << server.Log();
  auto client = server.Client();
  // Forty arrays, properly closed, so the JSON is well formed and its depth is the one thing to
  // object to.
  const std::string deep = std::string(40, '[') + std::string(40, ']');
  struct Case {
    const char* path;
    std::string body;
    const char* type;
    int status;
    const char* reason;
  };
  // The limits given to the server fit these cases: six documents against a batch of 5, 100001
  // bytes against 100000, and k of 6 against a model of five classes. Each reason is a part of the
  // message, enough to tell that the request failed for the cause it was made for.
  const Case cases[] = {
      {"/classify", "{\"text\": ", "application/json", 400, "bad JSON"},
      {"/classify", "{\"text\": \"a\"} x", "application/json", 400, "bad JSON"},
      {"/classify", "{\"text\": \"\xC3\x28\"}", "application/json", 400, "bad JSON"},
      {"/classify/batch", deep, "application/json", 400, "nested deeper"},
      {"/classify", "[\"a\"]", "application/json", 400, "must be a JSON object"},
      {"/classify", "{\"txt\": \"a\"}", "application/json", 400, "unknown field \"txt\""},
      {"/classify", "{\"k\": 2}", "application/json", 400, "\"text\" is missing"},
      {"/classify", "{\"text\": 5}", "application/json", 400, "\"text\" must be a string"},
      {"/classify", "{\"text\": \"a\", \"k\": 0}", "application/json", 400, "k: must be a whole number"},
      {"/classify", "{\"text\": \"a\", \"k\": \"2\"}", "application/json", 400, "k: must be a whole number"},
      {"/classify", "{\"text\": \"a\", \"k\": 1.5}", "application/json", 400, "k: must be a whole number"},
      {"/classify", "{\"text\": \"a\", \"k\": 6}", "application/json", 400, "k: must be from 1 to 5"},
      {"/classify", "{\"text\": \"a\", \"threshold\": 2}", "application/json", 400, "threshold: must be a number"},
      {"/classify", "{\"text\": \"a\", \"explain\": 1}", "application/json", 400, "explain: must be true or false"},
      {"/classify", "{\"text\": \"a\", \"probabilities\": true}", "application/json", 400, "no calibration"},
      {"/classify?k=x", "text", "text/plain", 400, "k: must be a whole number"},
      {"/classify?k=-1", "text", "text/plain", 400, "k: must be a whole number"},
      {"/classify?top=2", "text", "text/plain", 400, "unknown query parameter \"top\""},
      {"/classify?k=1&k=2", "text", "text/plain", 400, "given more than once"},
      {"/classify?k=2", "{\"text\": \"a\"}", "application/json", 400, "options go into the body"},
      {"/classify/batch", "{\"documents\": 3}", "application/json", 400, "must be a JSON array"},
      {"/classify/batch", "[\"a\", 7]", "application/json", 400, "document 1: must be a string"},
      {"/classify/batch", "[{\"text\": \"a\", \"id\": [1]}]", "application/json", 400, "\"id\" must be a string"},
      {"/classify/batch", "[\"a\",\"b\",\"c\",\"d\",\"e\",\"f\"]", "application/json", 413, "at most 5"},
      {"/classify/batch", "[\"a\"]", "text/plain", 415, "a batch is a JSON body"},
      {"/classify", std::string(100001, 'a'), "text/plain", 413, "larger than 100000 bytes"},
      {"/classify", "text=abc", "application/x-www-form-urlencoded", 415, "not as application/x-www-form-urlencoded"},
      {"/rules/classify", "text", "text/plain", 404, "no rules loaded"},
      {"/nowhere", "text", "text/plain", 404, "no such endpoint"},
      {"/health", "text", "text/plain", 405, "use GET"},
  };
  for (const Case& k : cases) {
    const auto r = client->Post(k.path, k.body, k.type);
    // Also a request that is refused has to get an answer, and not just a closed connection.
    ASSERT_TRUE(r) << k.path << " " << k.body.substr(0, 40);
    EXPECT_EQ(r->status, k.status) << k.path << " " << k.body.substr(0, 40) << " -> " << r->body;
    const json j = Body(r);
    ASSERT_TRUE(j.is_object() && j["error"].is_string()) << r->body;
    const std::string reason = j["error"];
    EXPECT_NE(reason.find(k.reason), std::string::npos) << k.path << ": " << reason;
    EXPECT_EQ(reason.find('\n'), std::string::npos);
    // Bounds the message, so that it cannot repeat a large part of what the client sent.
    EXPECT_LE(reason.size(), 220u);
  }
  // A chunked body is bounded as one with a length is; a compressed one is
  // refused before it is read (it would be inflated past any bound).
  const std::string block(10000, 'a');
  size_t sent = 0;
  // With no length given, the library sends the body in chunks and calls the function until it
  // reports done. That is 30 blocks of 10000 bytes, three times the limit, so the server has to
  // count the bytes as they arrive.
  const auto chunked = client->Post(
      "/classify",
      [&](size_t, httplib::DataSink& sink) {
        if (sent >= 300000) {
          sink.done();
        } else {
          sink.write(block.data(), block.size());
          sent += block.size();
        }
        return true;
      },
      "text/plain");
  ASSERT_TRUE(chunked) << httplib::to_string(chunked.error());
  EXPECT_EQ(chunked->status, 413) << chunked->body;
  // The body is not gzip at all, yet the answer is 415 and not a complaint about the data: the
  // header alone decides.
  const auto gzip = client->Post("/classify", httplib::Headers{{"Content-Encoding", "gzip"}}, "x", 1, "text/plain");
  ASSERT_TRUE(gzip);
  EXPECT_EQ(gzip->status, 415) << gzip->body;
  const auto get = client->Get("/classify");
  ASSERT_TRUE(get);
  EXPECT_EQ(get->status, 405);
  // Still serving, and the errors are counted.
  const auto ok = client->Post("/classify", "{\"text\": \"Der Hund und die Katze\"}", "application/json");
  ASSERT_TRUE(ok && ok->status == 200);
  const auto metrics = client->Get("/metrics");
  ASSERT_TRUE(metrics);
  EXPECT_NE(metrics->body.find("quorl_serve_request_errors_total{endpoint=\"/classify\"}"), std::string::npos);
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(kShort), 0);
  // Some of the requests above are POSTs that were answered, so their lines would be here if they
  // had been logged.
  EXPECT_EQ(server.Log().find("\"POST"), std::string::npos) << "--quiet still logs requests";
}

// What the HTTP library alone leaves unbounded: the headers' size and the
// time they take to arrive.
TEST_F(Serve, HeadersAreBoundedInSizeAndTime) {
  ServerProcess server({"-m", c.model, "--threads", "1", "--read-timeout", "1", "--quiet"}, tmp / "log");
  ASSERT_TRUE(server.Started()) << server.Log();
  // 200 MB of header lines: the server stops reading at its bound (it would
  // keep them all, twice their size, otherwise).
  const long before = PeakMemoryKb(server.Pid());
  // A raw socket, because the test has to send a request that never gets complete.
  int fd = ConnectLoopback(server.Port());
  ASSERT_GE(fd, 0);
  // One line has 7 + 4000 + 2 = 4009 bytes, so 100 lines make about 400 KB, and 500 sends of them
  // the 200 MB.
  const std::string line = "X-Pad: " + std::string(4000, 'a') + "\r\n";
  std::string lines;
  for (int i = 0; i < 100; ++i) lines += line;
  // There is no empty line at the end, so for the server the headers are still going on.
  std::string start = "GET /health HTTP/1.1\r\nHost: test\r\n";
  ::send(fd, start.data(), start.size(), MSG_NOSIGNAL);
  for (int i = 0; i < 500; ++i) {
    // A send that fails is the hoped-for outcome: the server has closed the connection.
    if (::send(fd, lines.data(), lines.size(), MSG_NOSIGNAL) <= 0) break;
  }
  EXPECT_TRUE(ClosedWithin(fd, std::chrono::seconds(10)));
  ::close(fd);
  // Both figures are in KB, so the bound is 128 MB, well below what the client tried to send.
  EXPECT_LT(PeakMemoryKb(server.Pid()) - before, 128 * 1024);
  // Headers sent a byte at a time are cut off after the read timeout,
  // however steadily the bytes come.
  fd = ConnectLoopback(server.Port());
  ASSERT_GE(fd, 0);
  bool closed = false;
  const std::string slow = "GET /health HTTP/1.1\r\nHost: test\r\nX-Slow: " + std::string(100, 'a');
  // The text has 142 bytes at up to 100 ms each, about 14 s in all. Each pause is far shorter than
  // the timeout of one second, so a limit on the single read would not end this; the time for the
  // headers as a whole has to be bounded.
  for (size_t i = 0; i < slow.size() && !closed; ++i) {
    closed = ::send(fd, &slow[i], 1, MSG_NOSIGNAL) <= 0 || ClosedWithin(fd, std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(closed) << "a slow client held its connection for " << slow.size() / 10 << " s";
  ::close(fd);
  // After both connections the single worker must be free for an ordinary client.
  const auto health = server.Client()->Get("/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
}

TEST_F(Serve, ARequestOverItsTimeLimitGets503) {
  ServerProcess server({"-m", c.model, "--threads", "1", "--time-limit", "1", "--quiet"}, tmp / "log");
  ASSERT_TRUE(server.Started()) << server.Log();
  // This constructor makes an array of 1000 copies of the text, about 3 MB, which cannot be
  // classified within the limit of one millisecond.
  const json batch(1000, LongText());
  const auto r = server.Client()->Post("/classify/batch", batch.dump(), "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 503);
  EXPECT_NE(Body(r)["error"].get<std::string>().find("time limit of 1 ms"), std::string::npos) << r->body;
}

TEST_F(Serve, ReloadsUnderLoadWithoutAFailedRequest) {
  // The test replaces, damages and removes this file, so it must not be the shared model.
  const std::string served = tmp / "served.model";
  std::filesystem::copy_file(c.model, served);
  ServerProcess server({"-m", served, "--threads", "2", "--quiet"}, tmp / "log");
  ASSERT_TRUE(server.Started()) << server.Log();
  const std::string doc = c.dir / "corpus/test/en/000.txt";
  const json a = Expected({"classify", "-m", c.model, "--format", "json"}, {doc})[0];
  const json b = Expected({"classify", "-m", c.other, "--format", "json"}, {doc})[0];
  // The two models must answer differently for this document, or the clients could not tell which
  // one served them.
  ASSERT_NE(a, b);
  const std::string body = ReadFile(doc);

  // Clients on kept-alive connections, each at most 4000 requests or 30 s.
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0}, answered{0}, fromB{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < 4; ++t) {
    // The threads use the local variables by reference, so they have to be joined before the test
    // returns.
    clients.emplace_back([&] {
      auto client = server.Client();
      client->set_keep_alive(true);
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      for (int i = 0; i < 4000 && !stop && std::chrono::steady_clock::now() < until; ++i) {
        const auto r = client->Post("/classify", body, "text/plain");
        const json j = Body(r);
        // The answer has to equal that of one model entirely; a mixture of the two counts as a
        // failure, just like a missing answer.
        if (!r || r->status != 200 || (j != a && j != b)) {
          ++failures;
        } else {
          ++answered;
          if (j == b) ++fromB;
        }
      }
    });
  }
  auto control = server.Client();
  // Gives -1 when there is no usable answer, so a loop that waits for a number just tries again.
  const auto generation = [&] {
    const json h = Body(control->Get("/health"));
    return h.is_object() ? h["generation"].get<int>() : -1;
  };
  // Alternate the model file (replaced whole, as a deployment does) and the
  // two ways to reload; wait for each reload to serve.
  for (int round = 1; round <= 6; ++round) {
    const std::string next = tmp / "next.model";
    std::filesystem::copy_file(round % 2 == 1 ? c.other : c.model, next,
                               std::filesystem::copy_options::overwrite_existing);
    // A rename within one directory replaces the file in a single step, so the server finds either
    // the old model or the new one and no half-written file.
    std::filesystem::rename(next, served);
    if (round % 2 == 1) {
      server.Signal(SIGHUP);
      // A signal brings no answer, so the test asks for the generation until it changes or ten
      // seconds have passed.
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (generation() != round + 1 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    } else {
      // This request is answered after the reload is done, so the new generation can be checked at
      // once.
      const auto r = control->Post("/reload", "", "text/plain");
      ASSERT_TRUE(r && r->status == 200) << (r ? r->body : "no answer");
    }
    ASSERT_EQ(generation(), round + 1) << server.Log();
    // Gives the clients time to be served by this model before the next round replaces it.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  // A damaged and a missing file leave the model serving.
  const std::string good = ReadFile(served);
  const json before = Body(control->Get("/model"));
  // The temporary stream is closed at the end of the statement, so the half file is complete on
  // disk before the reload is asked for.
  std::ofstream(served, std::ios::binary) << good.substr(0, good.size() / 2);
  auto r = control->Post("/reload", "", "text/plain");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);
  EXPECT_NE(Body(r)["error"].get<std::string>().find("the previous model still serves"), std::string::npos);
  std::filesystem::remove(served);
  // With the file gone, both ways to reload have to fail. Together with the damaged file that
  // makes the three failures looked for in the metrics below.
  server.Signal(SIGHUP);
  r = control->Post("/reload", "", "text/plain");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);
  // The whole description is compared, so a failed reload may change neither the generation nor
  // the time of loading.
  EXPECT_EQ(Body(control->Get("/model")), before);
  stop = true;
  for (std::thread& t : clients) t.join();
  EXPECT_EQ(failures, 0);
  EXPECT_GT(answered, 0);
  std::cerr << answered << " requests answered during the reloads, " << fromB << " by the second model\n";
  // Shows that the clients were really running while the second model served; otherwise the
  // absence of failures would say little.
  EXPECT_GT(fromB, 0);
  // The SIGHUP reload may still be under way.
  std::string metrics;
  // Polls for up to 500 * 10 ms = 5 s.
  for (int i = 0; i < 500 && metrics.find("reloads_total{result=\"failed\"} 3") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto m = control->Get("/metrics");
    metrics = m ? m->body : "";
  }
  EXPECT_NE(metrics.find("quorl_serve_model_reloads_total{result=\"ok\"} 6"), std::string::npos);
  EXPECT_NE(metrics.find("quorl_serve_model_reloads_total{result=\"failed\"} 3"), std::string::npos) << metrics;
}

TEST_F(Serve, StopsAfterTheRequestsInFlight) {
  ServerProcess server({"-m", c.model, "--threads", "1", "--keep-alive", "1", "--quiet"}, tmp / "log");
  ASSERT_TRUE(server.Started()) << server.Log();
  const json batch(1000, LongText());
  const std::string body = batch.dump();
  // Four batches at once on one classifier: one classifies, three wait.
  std::atomic<int> complete{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < 4; ++t) {
    clients.emplace_back([&] {
      const auto r = server.Client()->Post("/classify/batch", body, "application/json");
      // Counts an answer only if it holds all 1000 results, so a batch cut short by the stop is
      // noticed.
      if (r && r->status == 200 && Body(r)["results"].size() == 1000) ++complete;
    });
  }
  auto control = server.Client();
  bool allInFlight = false;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The signal must come after the server has taken on all four batches, since one that arrived
  // later might rightly be turned away.
  while (!allInFlight && std::chrono::steady_clock::now() < until) {
    const auto m = control->Get("/metrics");
    allInFlight = m && m->body.find("quorl_serve_requests_in_flight 4") != std::string::npos;
  }
  EXPECT_TRUE(allInFlight);
  server.Signal(SIGTERM);
  for (std::thread& t : clients) t.join();
  // The batches that were still waiting for the classifier have to be finished too, not just the
  // one being worked on.
  EXPECT_EQ(complete, 4);
  EXPECT_EQ(server.Wait(kShort), 0);
  // Nothing listens any more.
  EXPECT_FALSE(control->Get("/health"));
}

TEST_F(Serve, ListensOnAUnixSocket) {
  const std::string path = tmp / "serve.sock";
  tmp.Write("serve.sock", "");  // a file that is not a socket is refused
  {
    // The inner block ends this server before the next one uses the same path.
    ServerProcess refused({"-m", c.model, "--socket", path}, tmp / "log0");
    EXPECT_FALSE(refused.Started());
    EXPECT_NE(refused.Log().find("exists and is not a socket"), std::string::npos) << refused.Log();
  }
  // Frees the name, so that the second server can create its socket there.
  std::filesystem::remove(path);
  ServerProcess server({"-m", c.model, "--socket", path, "--threads", "1"}, tmp / "log");
  ASSERT_TRUE(server.Started()) << server.Log();
  // Asks the server to close the connection after the answer, so that the end of the stream marks
  // the end of the answer.
  const std::string answer = UnixRequest(path, "GET /health HTTP/1.1\r\nHost: local\r\nConnection: close\r\n\r\n");
  // A search backwards from position 0 can match at the very start only, so this tests for a
  // prefix.
  EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
  EXPECT_NE(answer.find("{\"status\":\"ok\""), std::string::npos);
  // The other tests stop the server with SIGTERM; SIGINT must end it in the same orderly way.
  server.Signal(SIGINT);
  EXPECT_EQ(server.Wait(kShort), 0);
  // The server removes its socket file when it stops.
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(Serve, ItsOwnLinesEscapeThePathsTheyName) {
  // The file name holds a line break followed by the server's own closing message, and an escape
  // sequence that would clear a terminal. Written as it is, it would split the log line and look
  // like a message of the server.
  const std::string model = tmp / "a\nquorl-afc serve: stopped\x1b[2J.model";
  std::filesystem::copy_file(c.model, model);
  ServerProcess server({"-m", model, "--threads", "1"}, tmp / "log");
  ASSERT_TRUE(server.Started()) << server.Log();
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(kShort), 0);
  const std::string log = server.Log();
  // The line break must appear as a backslash and an n, and the escape character as \x1b.
  EXPECT_NE(log.find("a\\nquorl-afc serve: stopped\\x1b[2J.model, "), std::string::npos) << log;
  EXPECT_EQ(log.find('\x1b'), std::string::npos) << log;
  size_t stopped = 0;
  // Lines are compared whole, so the same words inside the escaped path do not count; the one
  // match is the server's real last line.
  for (const std::string& line : QuorlToolTest::Lines(log)) stopped += line == "quorl-afc serve: stopped" ? 1 : 0;
  EXPECT_EQ(stopped, 1u) << log;
}

TEST_F(Serve, ConnectionsBeyondTheLimitWaitForAFreeOne) {
  ServerProcess server({"-m", c.model, "--max-connections", "1", "--keep-alive", "1", "--quiet"}, tmp / "log");
  ASSERT_TRUE(server.Started()) << server.Log();
  // Its idle connection takes up the single place the server has, until the keep-alive of one
  // second runs out.
  auto first = server.Client();
  first->set_keep_alive(true);
  ASSERT_TRUE(first->Get("/health"));  // its connection stays open, idle
  const auto start = std::chrono::steady_clock::now();
  const auto second = server.Client()->Get("/health");
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(second);
  EXPECT_EQ(second->status, 200);
  // Served only once the idle connection was closed after its keep-alive.
  EXPECT_GE(waited, std::chrono::milliseconds(500));
}

}  // namespace
