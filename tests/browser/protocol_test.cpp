#include "browser/protocol.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace orvane::browser {
namespace {

WebFrameRequest frame12_request() {
  WebFrameRequest r;
  r.composition = "BrowserComposition";
  r.frame = 12;
  r.fps = 30.0;
  r.width = 1920;
  r.height = 1080;
  r.props = nlohmann::json::object();
  r.time_events = {{"voice_start", 45}};
  r.transport = FrameTransport::File;
  return r;
}

TEST(BrowserProtocol, RenderLineOfFrame12ByteForByte) {
  EXPECT_EQ(serialize_frame_request(frame12_request()),
            R"({"type":"render","composition":"BrowserComposition","frame":12,"fps":30.0,)"
            R"("width":1920,"height":1080,"props":{},"assets":[],"timeline":[],)"
            R"("time_events":[{"id":"voice_start","frame":45}],"image_format":null,)"
            R"("jpeg_quality":null,"transparent":false,"transport":"file"})");
}

TEST(BrowserProtocol, RenderLineWritesEveryMemberAndItsValueForms) {
  WebFrameRequest r;
  r.fps = std::nan("");
  r.props = nlohmann::json::parse(R"({"b":1,"a":{"d":2,"c":3},"f":1e2,"n":-7,"s":"\u001f\/"})");
  r.assets = {"x.png", ""};
  r.timeline = {{"clip", "Intro", 3, 40, nullptr}};
  r.image_format = ImageFormat::Jpeg;
  r.jpeg_quality = 80;
  r.transparent = true;
  EXPECT_EQ(serialize_frame_request(r),
            R"({"type":"render","composition":null,"frame":0,"fps":null,"width":0,"height":0,)"
            R"("props":{"a":{"c":3,"d":2},"b":1,"f":100.0,"n":-7,"s":"\u001f/"},)"
            R"("assets":["x.png",""],)"
            R"("timeline":[{"id":"clip","composition":"Intro","start":3,"duration":40,"props":null}],)"
            R"("time_events":[],"image_format":"jpeg","jpeg_quality":80,"transparent":true,)"
            R"("transport":null})");

  r.fps = 29.97;
  r.composition = "q\"\\\n\x1f\x7f\xc3\xa9";
  const std::string line = serialize_frame_request(r);
  EXPECT_NE(line.find(R"("composition":"q\"\\\n\u001f)" "\x7f\xc3\xa9\""), std::string::npos) << line;
  EXPECT_NE(line.find(R"("fps":29.97,)"), std::string::npos) << line;
}

TEST(BrowserProtocol, RenderLineReadsBack) {
  auto parsed = parse_worker_message(serialize_frame_request(frame12_request()));
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  EXPECT_EQ(debug_form(*parsed),
            "Render(WebFrameRequest { composition: Some(\"BrowserComposition\"), frame: 12, "
            "fps: 30.0, width: 1920, height: 1080, props: {}, assets: [], timeline: [], "
            "time_events: [WebTimeEvent { id: \"voice_start\", frame: 45 }], image_format: None, "
            "jpeg_quality: None, transparent: false, transport: Some(\"file\") })");

  WebFrameRequest nan = frame12_request();
  nan.fps = INFINITY;
  auto refused = parse_worker_message(serialize_frame_request(nan));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "invalid type: null, expected f64");
}

TEST(BrowserProtocol, ShutdownLineIsTwentyBytes) {
  EXPECT_EQ(kShutdownLine.size(), 20u);
  auto parsed = parse_worker_message(kShutdownLine.substr(0, 19));
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(debug_form(*parsed), "Shutdown");
}

struct ReadCase {
  const char* line;
  const char* result;  // the debug form, or the error text
};

TEST(BrowserProtocol, ReadsAndRefusesLines) {
  const std::string deep127 = std::string(126, '[') + std::string(126, ']');
  const std::string deep128 = std::string(127, '[') + std::string(127, ']');
  const std::string accept127 = R"({"type":"shutdown","x":)" + deep127 + "}";
  const std::string refuse128 = R"({"type":"shutdown","x":)" + deep128 + "}";
  EXPECT_TRUE(parse_worker_message(accept127).has_value());
  auto deep = parse_worker_message(refuse128);
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error(), "recursion limit exceeded at line 1 column 150");

  const ReadCase cases[] = {
      // Ready.
      {R"({"type":"ready","protocol":1,"compositions":["HelloWorld","BarChartRace"]})",
       R"(Ready { protocol: 1, compositions: ["HelloWorld", "BarChartRace"] })"},
      {R"({"type":"ready","protocol":1})", "Ready { protocol: 1, compositions: [] }"},
      {R"({"protocol":2,"type":"ready"})", "Ready { protocol: 2, compositions: [] }"},
      {R"({"type":"ready","protocol":1,"compositions":null})",
       "invalid type: null, expected a sequence"},
      {R"({"type":"ready","protocol":"1"})", "invalid type: string \"1\", expected u32"},
      {R"({"type":"ready"})", "missing field `protocol`"},
      // White space around and after the value.
      {" {\"type\":\"ready\",\"protocol\":1} \t\r", "Ready { protocol: 1, compositions: [] }"},
      {R"({"type":"ready","protocol":1} x)", "trailing characters at line 1 column 31"},
      {R"({"type":"frame"} x)", "missing field `frame`"},
      // Frame answers.
      {R"({"width":640,"frame":3,"height":480,"type":"frame"})",
       "Frame(WebFrameResponse { frame: 3, width: 640, height: 480, png_base64: None, "
       "jpeg_base64: None, rgba_base64: None, file_path: None, video_frame: None })"},
      {R"({"type":"frame","frame":3.0,"width":1,"height":1})",
       "invalid type: floating point `3.0`, expected u32"},
      {R"({"type":"frame","frame":-1,"width":1,"height":1})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"type":"frame","frame":4294967296,"width":1,"height":1})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"type":"frame","frame":3,"frame":3,"width":1,"height":1})", "duplicate field `frame`"},
      {R"({"type":"frame","png_base64":null,"png_base64":"x","frame":1,"width":1,"height":1})",
       "duplicate field `png_base64`"},
      {R"({"type":"frame","frame":3,"width":1,"extra":{"a":[1,2]}})", "missing field `height`"},
      {R"({"type":"frame","height":1})", "missing field `frame`"},
      {R"({"type":"frame","frame":1,"width":1,"height":1,"png_base64":null,"file_path":"/t"})",
       "Frame(WebFrameResponse { frame: 1, width: 1, height: 1, png_base64: None, "
       "jpeg_base64: None, rgba_base64: None, file_path: Some(\"/t\"), video_frame: None })"},
      {R"({"type":"frame","frame":1,"width":1,"height":1,)"
       R"("video_frame":{"width":1,"height":1,"timestamp_us":-5}})",
       "Frame(WebFrameResponse { frame: 1, width: 1, height: 1, png_base64: None, "
       "jpeg_base64: None, rgba_base64: None, file_path: None, video_frame: Some(WebVideoFrame "
       "{ width: 1, height: 1, timestamp_us: -5, rgba_base64: \"\", file_path: None, "
       "transport: None }) })"},
      {R"({"type":"frame","frame":1,"width":1,"height":1,)"
       R"("video_frame":{"width":1,"height":1,"timestamp_us":0,"rgba_base64":null}})",
       "invalid type: null, expected a string"},
      {R"({"type":"frame","frame":1,"width":1,"height":1,"video_frame":[1,1,0]})",
       "invalid type: sequence, expected struct WebVideoFrame"},
      {R"({"type":"frame","frame":1,"width":1,"height":1,)"
       R"("video_frame":{"width":1,"height":1,"timestamp_us":9223372036854775808}})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      // Error answers.
      {R"({"type":"error","frame":12,"message":"page crashed"})",
       "Error { frame: Some(12), message: \"page crashed\" }"},
      {R"({"type":"error","message":"no frame"})", "Error { frame: None, message: \"no frame\" }"},
      {R"({"type":"error","frame":null,"message":"x"})", "Error { frame: None, message: \"x\" }"},
      {R"({"type":"error","frame":1})", "missing field `message`"},
      // Shutdown ignores other members.
      {R"({"type":"shutdown","frame":"anything","x":[1]})", "Shutdown"},
      // The tag.
      {R"({"type":"Frame","frame":1,"width":1,"height":1})",
       "unknown variant `Frame`, expected one of `ready`, `render`, `frame`, `error`, `shutdown` "
       "at line 1 column 9"},
      {R"({"type":1})", "invalid type: integer `1`, expected variant identifier at line 1 column 9"},
      {R"({"type":"ready","protocol":1,"type":"ready"})", "duplicate field `type` at line 1 column 30"},
      {R"({"protocol":1})", "missing field `type` at line 1 column 1"},
      // Not an object, or not JSON at all.
      {R"("ready")",
       "invalid type: string \"ready\", expected internally tagged enum WebWorkerMessage at line 1 "
       "column 1"},
      {"12", "invalid type: integer `12`, expected internally tagged enum WebWorkerMessage at line 1 "
             "column 1"},
      {"null",
       "invalid type: null, expected internally tagged enum WebWorkerMessage at line 1 column 1"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"Starting worker...", "expected value at line 1 column 1"},
      {R"({"type":"ready",})", "trailing comma at line 1 column 17"},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.line);
    auto parsed = parse_worker_message(c.line);
    const std::string result = parsed ? debug_form(*parsed) : parsed.error();
    EXPECT_EQ(result, c.result);
  }
}

TEST(BrowserProtocol, EnvironmentListsReadStrictlyOrNotAtAll) {
  auto clips = parse_timeline_list(
      R"( [{"id":"a","composition":"Intro","start":0,"duration":30,"props":{"k":1}}] )");
  ASSERT_TRUE(clips.has_value());
  ASSERT_EQ(clips->size(), 1u);
  EXPECT_EQ((*clips)[0].composition, "Intro");
  EXPECT_EQ((*clips)[0].props, nlohmann::json({{"k", 1}}));
  EXPECT_EQ(parse_timeline_list("[]")->size(), 0u);
  EXPECT_FALSE(parse_timeline_list(R"([{"id":"a","composition":"I","start":0}])"));
  EXPECT_FALSE(parse_timeline_list("[] x"));
  EXPECT_FALSE(parse_timeline_list("{}"));

  auto events = parse_time_event_list(R"([{"id":"voice_start","frame":45},{"frame":2,"id":"b"}])");
  ASSERT_TRUE(events.has_value());
  ASSERT_EQ(events->size(), 2u);
  EXPECT_EQ((*events)[1].id, "b");
  EXPECT_FALSE(parse_time_event_list(R"([{"id":"a","frame":-1}])"));
}

}  // namespace
}  // namespace orvane::browser
