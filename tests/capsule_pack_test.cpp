/*
 * Runs the capsule-pack program on small modules built in memory and judges it by its exit status,
 * its two text streams and the files it leaves. The fixture writes the same song.xm before each
 * test, and a test that needs another input builds it itself under another file name. Images are
 * then checked with validateSongImage, played through capsule-render or compared byte for byte.
 * Many expected strings and counts spell out the names, lengths and number of samples that
 * module() gives, so a change there has to be carried into them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "song/image_check.h"
#include "tests/fixtures/it_writer.h"
#include "tests/fixtures/s3m_writer.h"
#include "tests/tool_runner.h"
#include "songs/builder/song_builder.h"
#include "songs/builder/xm_writer.h"

namespace capsule {
namespace {

using namespace fixture;
namespace fs = std::filesystem;

// Builds the module behind song.xm: one pattern of two rows, and two equal instruments with two
// samples each. Reports therefore have four rows, numbered instrument.sample: 1.1, 1.2, 2.1 and
// 2.2. Sample 1 is 16-bit and unlooped, sample 2 is 8-bit, looped and nameless, so one report
// covers both kinds.
XmSpec module() {
  XmSpec x;
  x.channels = 2;
  XmPatternSpec p;
  p.rows = {row({{49, 1, 0, 0, 0}}), row({})};
  x.patterns = {p};
  XmInstrumentSpec in;
  in.name = "pad";
  XmSampleSpec s;
  // Changing this signal can move samples across the 20.0 dB floor: the tests expect gsm to miss
  // it and the codec chosen for instrument 1 to keep it.
  s.pcm = sweepWithNoise(4000, 8000);
  s.name = "pad attack";
  XmSampleSpec looped = s;
  looped.name = "";  // named by its instrument
  looped.eightBit = true;
  looped.loopType = 1;
  looped.loopStart = 1000;
  // The loop ends at 1000 + 3000 = 4000, the sample's last frame, which the report prints as
  // "forward 1000..4000".
  looped.loopLength = 3000;
  in.samples = {s, looped};
  // The same instrument twice lets a per-instrument option act on one copy while the other shows
  // what happens without it.
  x.instruments = {in, in};
  return x;
}

// Gives each test a song.xm of its own, so a test may overwrite or add files without upsetting the
// next.
class CapsulePack : public ToolTest {
 protected:
  void SetUp() override {
    ToolTest::SetUp();
    writeBytes("song.xm", buildXm(module()));
  }
};

TEST_F(CapsulePack, WritesAValidImageAndItsReport) {
  // The 2 in "2=gsm" is an instrument number and covers both of its samples; instrument 1 is left
  // to the packer's own choice.
  const ToolRun run =
      runTool(CAPSULE_PACK, {"--report", "--codec-for", "2=gsm", "song.xm", "song.img"});
  ASSERT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(run.errors, "");
  const std::vector<uint8_t> image = readBytes("song.img");
  EXPECT_TRUE(validateSongImage(image.data(), image.size()).ok);
  // Names, bits, the original's bytes, frames, the loop, the codec; a seam only for a loop.
  EXPECT_NE(run.output.find("instr sample  name"), std::string::npos);
  // The spaces are part of the check, since they pin the column widths. 4000 frames of 16 bits
  // make the 8000 bytes shown.
  EXPECT_NE(run.output.find("    2      1  pad attack                16      8000     4000  none"
                            "                       gsm"),
            std::string::npos)
      << run.output;
  // At 8 bits the same 4000 frames take 4000 bytes, and the empty sample name is replaced by the
  // instrument's "pad".
  EXPECT_NE(run.output.find("    2      2  pad                        8      4000     4000  "
                            "forward 1000..4000         gsm"),
            std::string::npos)
      << run.output;
  const std::vector<uint8_t> xm = readBytes("song.xm");
  // Integer division drops the fraction, so only the whole percent up to the decimal point is
  // compared: 12.7 percent would be looked for as "12.".
  EXPECT_NE(run.output.find("image " + std::to_string(image.size()) + " bytes, " +
                            std::to_string(100 * image.size() / xm.size()) + "."),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("mix: "), std::string::npos) << run.output;
  // The gsm asked for misses the floor: its samples are marked and named, and the codec chosen
  // for the others keeps it.
  EXPECT_NE(run.output.find("below the floor of 20.0 dB: 2.1 pad attack ("), std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("gsm asked for"), std::string::npos) << run.output;
  // Counts the marks in the whole output, so an exclamation mark in any other sentence of the
  // report would break this. The two belong to 2.1 and 2.2.
  EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '!'), 2) << run.output;
  // Each row: its stored bytes' share of the image, and a seam only for the looped sample.
  static const std::regex kRow(
      R"( +(\d) +(\d)  .{22} +\d+ +\d+ +\d+  (none|forward \S+) +\w+ +\w+ +(\d+) +([\d.]+)% +[\d.]+!? +(\S+))");
  int rows = 0;
  // Groups 1 and 2 are the instrument and sample numbers, 3 the loop, 4 the stored bytes, 5 their
  // printed share and 6 the seam. The name is matched as exactly 22 characters because it may hold
  // spaces. Text that does not have this shape, such as the heading, is passed over.
  for (std::sregex_iterator m(run.output.begin(), run.output.end(), kRow), end; m != end; ++m) {
    ++rows;
    const double share = 100.0 * std::stod((*m)[4]) / static_cast<double>(image.size());
    // A share printed with one decimal can be off by 0.05 from rounding alone, as when 12.35 is
    // shown as 12.3 or 12.4; the extra 0.001 absorbs floating-point error.
    EXPECT_NEAR(std::stod((*m)[5]), share, 0.051) << m->str();
    // Compares two truth values, so it fails both for a seam without a loop and for a loop without
    // a seam.
    EXPECT_EQ((*m)[6] == "-", (*m)[3] == "none") << m->str();
  }
  // Without this count the loop above would pass with no row matched at all.
  EXPECT_EQ(rows, 4) << run.output;
}

// Every format the table reads packs with its report, which compares the mix against the module
// as that format plays it (MOD and S3M modules were once read as XM there and refused); an IT
// song's image plays as IT, and capsule-render plays it.
TEST_F(CapsulePack, PacksAndReportsEveryFormat) {
  S3mSpec s3m;
  s3m.channelSettings = {0};
  S3mSampleSpec square;
  // One period of a square wave, 32 frames high and 32 low; looping all 64 frames turns it into a
  // steady tone.
  for (int i = 0; i < 64; ++i) square.pcm.push_back(static_cast<int16_t>(i < 32 ? 9000 : -9000));
  square.loopEnd = 64;
  s3m.samples = {square};
  s3m.patterns = {std::vector<std::vector<S3mCell>>(64, std::vector<S3mCell>(1))};
  s3m.patterns[0][0][0] = {s3mNote(4, 0), 1};
  writeBytes("song.s3m", buildS3m(s3m));
  ItSpec it;
  ItSampleSpec sample;
  sample.name = "square";
  sample.pcm = square.pcm;
  sample.loopEnd = 64;
  sample.sustainStart = 0;
  sample.sustainEnd = 32;
  it.samples = {sample};
  ItInstrumentSpec in;
  in.newNoteAction = 3;
  in.fadeout = 64;
  it.instruments = {in};
  it.patterns = {std::vector<std::vector<ItCell>>(32, std::vector<ItCell>(1))};
  it.patterns[0][0][0] = {60, 1, 64};
  // The second note starts on the same channel while the first is still looping, so the
  // instrument's new-note action and fadeout have a voice to act on.
  it.patterns[0][16][0] = {64, 1, 64};
  writeBytes("song.it", buildIt(it));
  // Both formats write packed.img, so each image has to be read back before the next pass replaces
  // it.
  for (const char* name : {"song.s3m", "song.it"}) {
    SCOPED_TRACE(name);
    const ToolRun run = runTool(CAPSULE_PACK, {"--report", name, "packed.img"});
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_NE(run.output.find("mix: "), std::string::npos) << run.output;
    const std::vector<uint8_t> image = readBytes("packed.img");
    EXPECT_TRUE(validateSongImage(image.data(), image.size()).ok);
  }
  // This run also creates it.img, which the render calls below read, so it has to come before
  // them.
  EXPECT_NE(runTool(CAPSULE_PACK, {"--report", "song.it", "it.img"}).output.find("    1      1  square"),
            std::string::npos);
  const ToolRun info = runTool(CAPSULE_RENDER, {"--info", "it.img"});
  ASSERT_EQ(info.status, 0) << info.errors;
  EXPECT_NE(info.output.find("format: IT"), std::string::npos) << info.output;
  EXPECT_NE(info.output.find("instruments: 1\nsamples: 1\n"), std::string::npos) << info.output;
  ASSERT_EQ(runTool(CAPSULE_RENDER, {"--passes", "1", "it.img", "it.raw"}).status, 0);
  // One pass in bytes: 4 for a frame of two 16-bit channels, 32 rows, 6 ticks a row and 882 frames
  // a tick (44100 x 2.5 / 125), 677376 in all. A change to the pattern's row count above has to be
  // repeated here.
  EXPECT_EQ(readBytes("it.raw").size(), 4u * 32 * 6 * 882);
}

// --html writes one page that a real browser shows: nothing fetched, no console errors, a
// drawing of each sample's waveforms and of the mix; the screenshot stays in the build tree.
TEST_F(CapsulePack, WritesAPageABrowserShows) {
  const ToolRun run = runTool(CAPSULE_PACK, {"--html", "page.html", "song.xm", "song.img"});
  ASSERT_EQ(run.status, 0) << run.errors;
  // Without --report the text output stays empty even though a page is written.
  EXPECT_EQ(run.output, "");
  const std::vector<uint8_t> bytes = readBytes("page.html");
  const std::string page(bytes.begin(), bytes.end());
  EXPECT_EQ(page.find("<script"), std::string::npos);
  // The search covers the whole text, so even a namespace address on a drawing would fail; SVG
  // placed inline in HTML needs none.
  EXPECT_EQ(page.find("http"), std::string::npos) << "the page fetches nothing";
  const char* browsers[] = {"/usr/bin/chromium", "/usr/bin/chromium-browser"};
  const char* browser = nullptr;
  // There is no break, so when both paths exist the later one is used.
  for (const char* b : browsers)
    if (fs::exists(b)) browser = b;
  // The skip returns from the test here, so the checks on the page's text above run even on a
  // machine without a browser.
  if (browser == nullptr) GTEST_SKIP() << "no Chromium here (scripts/install-deps.sh installs it)";
  const fs::path shot = fs::path(CAPSULE_BUILD_DIR) / "capsule-pack-report.png";
  // The screenshot lives outside the test's own files and survives earlier runs; removing it first
  // makes the existence check below prove that this run drew it.
  fs::remove(shot);
  // Flags shared by both browser runs. Logging to stderr is what brings console messages into
  // shown.errors, where they are searched for; without it those checks would have nothing to find.
  const std::vector<std::string> headless = {"--headless",
                                             "--no-sandbox",
                                             "--disable-gpu",
                                             "--hide-scrollbars",
                                             "--user-data-dir=" + path("profile"),
                                             "--enable-logging=stderr",
                                             "--v=0"};
  std::vector<std::string> args = headless;
  args.insert(args.end(), {"--window-size=1200,1600", "--screenshot=" + shot.string(),
                           "file://" + path("page.html")});
  const ToolRun shown = runTool(browser, args);
  ASSERT_EQ(shown.status, 0) << shown.errors;
  EXPECT_EQ(shown.errors.find("CONSOLE"), std::string::npos) << shown.errors;
  EXPECT_EQ(shown.errors.find("Uncaught"), std::string::npos) << shown.errors;
  ASSERT_TRUE(fs::exists(shot));
  EXPECT_GT(fs::file_size(shot), 20000u) << "a blank page";
  // Starts again from the shared flags, so the second run does not inherit the screenshot
  // arguments.
  args = headless;
  args.insert(args.end(), {"--dump-dom", "file://" + path("page.html")});
  const ToolRun dom = runTool(browser, args);
  ASSERT_EQ(dom.status, 0) << dom.errors;
  // Counts how often a piece of text occurs in the dumped DOM, which is the page as the browser
  // parsed it rather than as the tool wrote it.
  const auto count = [&](const std::string& what) {
    size_t n = 0;
    for (size_t at = dom.output.find(what); at != std::string::npos;
         at = dom.output.find(what, at + 1))
      ++n;
    return n;
  };
  // Four samples with three drawings each, plus the mix, make 13.
  EXPECT_EQ(count("<svg"), 1u + 3u * 4u) << "the mix, and three drawings of each sample";
  // The tag is left unclosed in the search so that rows carrying attributes count too: one heading
  // and four samples.
  EXPECT_EQ(count("<tr"), 1u + 4u);
  std::printf("  the page's screenshot: %s\n", shot.string().c_str());
}

// A floor no codec reaches: every sample keeps its best, each marked, and a closing line names
// them.
TEST_F(CapsulePack, MarksEverySampleBelowItsFloor) {
  const ToolRun run = runTool(CAPSULE_PACK, {"--report", "--min-snr", "90", "song.xm", "song.img"});
  ASSERT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '!'), 4) << run.output;
  EXPECT_NE(run.output.find("below the floor of 90.0 dB: 1.1 pad attack ("), std::string::npos)
      << run.output;
  // The last sample in the list, again under its instrument's name, which shows that the list runs
  // through to the end.
  EXPECT_NE(run.output.find(", 2.2 pad ("), std::string::npos) << run.output;
}

// Whether `text` is valid UTF-8.
bool validUtf8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    // The cast matters where char is signed: a byte from 0x80 up would be negative and the shifts
    // below would not give the expected prefixes.
    const auto lead = static_cast<unsigned char>(text[i]);
    // Reads the sequence length from the lead byte's top bits. 0xC3 >> 5 is 6, so two bytes; 0x82
    // is a continuation byte and 0xFF no lead at all, so both match nothing and give 0.
    const size_t length = lead < 0x80 ? 1 : lead >> 5 == 6 ? 2 : lead >> 4 == 14 ? 3 : lead >> 3 == 30 ? 4 : 0;
    // Has to come before the inner loop, which reads up to text[i + length - 1]. Refusing length 0
    // also keeps the outer loop from standing still.
    if (length == 0 || i + length > text.size()) return false;
    for (size_t k = 1; k < length; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    i += length;
  }
  return true;
}

// What the report says is what was done: a codec asked for that misses the floor is named with
// every sample below it, in the text and on the page; G.711 on 8-bit samples is called out; names
// in the table are cut between characters, and a file name that is not UTF-8 reaches the page
// as valid text.
TEST_F(CapsulePack, TheReportSaysWhatWasDone) {
  const ToolRun asked = runTool(CAPSULE_PACK, {"--report", "--html", "page.html", "--codec", "gsm",
                                              "song.xm", "song.img"});
  ASSERT_EQ(asked.status, 0) << asked.errors;
  // This sentence belongs to a report with nothing below the floor, so it must not appear beside
  // the list of samples that miss it.
  EXPECT_EQ(asked.output.find("every sample keeps the floor"), std::string::npos) << asked.output;
  EXPECT_NE(asked.output.find("below the floor of 20.0 dB: 1.1 pad attack ("), std::string::npos)
      << asked.output;
  EXPECT_NE(asked.output.find("gsm asked for"), std::string::npos) << asked.output;
  const std::vector<uint8_t> page = readBytes("page.html");
  const std::string html(page.begin(), page.end());
  EXPECT_NE(html.find("class=\"below\""), std::string::npos);
  EXPECT_NE(html.find("gsm asked for"), std::string::npos);

  const ToolRun alaw = runTool(CAPSULE_PACK, {"--report", "--codec", "alaw", "song.xm", "a.img"});
  ASSERT_EQ(alaw.status, 0) << alaw.errors;
  EXPECT_NE(alaw.output.find("G.711 stores these 8-bit samples"), std::string::npos)
      << alaw.output;
  // Only the second sample of each instrument is 8-bit, so exactly these two are listed.
  EXPECT_NE(alaw.output.find(": 1.2, 2.2"), std::string::npos) << alaw.output;

  XmSpec named = module();
  // In UTF-8 the first é takes bytes 22 and 23 (C3 A9). A cut after 22 bytes would leave a lone
  // C3, which validUtf8 refuses; a cut after 22 characters keeps it whole.
  named.instruments[0].samples[0].name = std::string(21, 'a') + "\x82\x82";  // "é" in 2 bytes each
  const std::vector<uint8_t> xm = buildXm(named);
  const std::string odd = "song-\xff.xm";  // not UTF-8
  writeBytes(odd, xm);
  const ToolRun names = runTool(CAPSULE_PACK, {"--report", "--html", "odd.html", odd, "n.img"});
  ASSERT_EQ(names.status, 0) << names.errors;
  EXPECT_TRUE(validUtf8(names.output)) << names.output;
  EXPECT_NE(names.output.find(std::string(21, 'a') + "\xc3\xa9  "), std::string::npos)
      << "cut after 22 characters, padded by characters: " << names.output;
  const std::vector<uint8_t> oddPage = readBytes("odd.html");
  EXPECT_TRUE(validUtf8(std::string(oddPage.begin(), oddPage.end())));
}

// Packs the module once as an image and once as source with the same codec, then reads the bytes
// back out of the source text. The codec option has to match in both runs, or the two would hold
// different data.
TEST_F(CapsulePack, WritesCppSourceHoldingTheSameBytes) {
  ASSERT_EQ(runTool(CAPSULE_PACK, {"--codec", "mulaw", "song.xm", "song.img"}).status, 0);
  ASSERT_EQ(runTool(CAPSULE_PACK, {"--codec", "mulaw", "--symbol", "kTune", "song.xm", "song.cpp"})
                .status,
            0);
  const std::vector<uint8_t> image = readBytes("song.img");
  const std::vector<uint8_t> text = readBytes("song.cpp");
  const std::string source(text.begin(), text.end());
  EXPECT_NE(source.find("alignas(4) const uint8_t kTune[] = {"), std::string::npos);
  EXPECT_NE(source.find("const uint32_t kTuneSize = " + std::to_string(image.size()) + ";"),
            std::string::npos);
  // Every byte of the image, in order.
  std::vector<uint8_t> parsed;
  // Takes the two hex digits after each "0x" and steps over all four characters, so "0x1f" gives
  // 31. It relies on "0x" appearing nowhere in the source but in the array.
  for (size_t at = source.find("0x"); at != std::string::npos; at = source.find("0x", at + 4))
    parsed.push_back(static_cast<uint8_t>(std::stoi(source.substr(at + 2, 2), nullptr, 16)));
  EXPECT_EQ(parsed, image);
}

// A module on the Amiga table packs without a word: the image keeps the table, and plays it.
TEST_F(CapsulePack, KeepsTheAmigaFrequencyTableInTheImage) {
  XmSpec x = module();
  // Bit 0 of an XM's flags selects the linear frequency table, so 0 means the Amiga one.
  x.flags = 0;
  writeBytes("amiga.xm", buildXm(x));
  const ToolRun run = runTool(CAPSULE_PACK, {"amiga.xm", "amiga.img"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.errors, "");
  ASSERT_EQ(runTool(CAPSULE_RENDER, {"--seconds", "1", "amiga.xm", "module.raw"}).status, 0);
  ASSERT_EQ(runTool(CAPSULE_RENDER,
                    {"--seconds", "1", "--packed", "--codec", "alaw", "amiga.xm", "packed.raw"})
                .status,
            0);
  // A buffer of zeros of the same length is silence, so this asks that something was heard.
  EXPECT_NE(readBytes("module.raw"), std::vector<uint8_t>(readBytes("module.raw").size(), 0));
}

// Each case is a command line that has to fail. Status 2 goes with a file that cannot be opened,
// understood or created, status 1 with arguments the tool refuses, including a request to pack
// what is already packed.
TEST_F(CapsulePack, BadInputGivesOneLineAndNoOutput) {
  std::vector<uint8_t> cut = buildXm(module());
  // Only the tail is lost, so the header still reads as an XM and the failure comes further in.
  // The case expects an offset but leaves its value open.
  cut.resize(cut.size() - 100);
  writeBytes("cut.xm", cut);
  XmSpec wide = module();
  // The channel count sits at byte 68 of an XM header, the offset the message names.
  wide.channels = 40;
  writeBytes("wide.xm", buildXm(wide));
  writeBytes("text.xm", {'h', 'e', 'l', 'l', 'o'});
  std::vector<uint8_t> orders(400, 0);  // an IT header asking for 65535 orders
  // The count is the little-endian pair at 0x20, which is offset 32 in the message: FF FF reads as
  // 65535.
  orders[0] = 'I', orders[1] = 'M', orders[2] = 'P', orders[3] = 'M', orders[0x20] = orders[0x21] = 0xFF;
  writeBytes("orders.it", orders);
  // Two cases below need a real image as their input; without it they would fail for a missing
  // file instead.
  ASSERT_EQ(runTool(CAPSULE_PACK, {"song.xm", "packed.img"}).status, 0);
  struct Case {
    std::vector<std::string> args;
    int status;
    // The start of the error text, not all of it, so a message may go on with details that are not
    // pinned here.
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{"cut.xm", "o.img"}, 2, "capsule-pack: cut.xm: offset "},
      {{"wide.xm", "o.img"},
       2,
       "capsule-pack: wide.xm: offset 68: 40 channels; a song has 1 to 32"},
      {{"text.xm", "o.img"}, 2, "capsule-pack: text.xm: is neither a module (XM, MOD, S3M, IT) nor a song image"},
      // The offset said once (an IT reader's failure was once said as "offset 0: offset 32: ...").
      {{"orders.it", "o.img"}, 2, "capsule-pack: orders.it: offset 32: 65535 orders, more than 256\n"},
      {{"--codec", "alaw", "packed.img", "o.img"},
       1,
       "capsule-pack: packed.img: is packed already"},
      {{"none.xm", "o.img"}, 2, "capsule-pack: none.xm: cannot open"},
      {{"--codec", "truespeech", "song.xm", "o.img"},
       1,
       "capsule-pack: --codec: no encoder exists for truespeech"},
      {{"--codec", "mp3", "song.xm", "o.img"}, 1, "capsule-pack: --codec: unknown codec 'mp3'"},
      {{"--codec-for", "0=alaw", "song.xm", "o.img"},
       1,
       "capsule-pack: --codec-for takes a whole number from 1"},
      {{"--codec-for", "alaw", "song.xm", "o.img"}, 1, "capsule-pack: --codec-for takes N=NAME"},
      {{"--amplify", "256", "song.xm", "o.img"},
       1,
       "capsule-pack: --amplify takes a whole number from 0 to 255"},
      {{"--crossfade", "101", "song.xm", "o.img"},
       1,
       "capsule-pack: --crossfade takes a whole number from 0 to 100"},
      {{"--symbol", "9x", "song.xm", "o.cpp"}, 1, "capsule-pack: --symbol takes a C++ identifier"},
      {{"song.xm"}, 1, "capsule-pack: needs INPUT and OUTPUT"},
      {{"--html", "song.xm", "song.xm", "o.img"},
       1,
       "capsule-pack: song.xm: --html would overwrite the input or the output"},
      {{"--html", "nofolder/page.html", "song.xm", "o.img"},
       2,
       "capsule-pack: nofolder/page.html: cannot create"},
      {{"--html", "page.html", "packed.img", "o.img"},
       1,
       "capsule-pack: packed.img: is packed already"},
  };
  for (const Case& c : cases) {
    const ToolRun run = runTool(CAPSULE_PACK, c.args);
    EXPECT_EQ(run.status, c.status) << c.expected;
    // rfind with position 0 can match only at the very start, so this is a prefix test.
    EXPECT_EQ(run.errors.rfind(c.expected, 0), 0u) << run.errors;
    EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << run.errors;
    // Holds for the --html cases too: a page that cannot be created must not leave an image
    // behind. A leftover o.img would also fail the cases after it.
    EXPECT_FALSE(fs::exists(path("o.img")));
    EXPECT_FALSE(fs::exists(path("o.cpp")));
  }
}

// An image goes into source as it is: embedding packs a module once, then writes its source.
TEST_F(CapsulePack, WritesAnImageAsSourceWithoutPackingAgain) {
  ASSERT_EQ(runTool(CAPSULE_PACK, {"--codec", "gsm", "song.xm", "song.img"}).status, 0);
  ASSERT_EQ(runTool(CAPSULE_PACK, {"--codec", "gsm", "--symbol", "kLevel", "song.xm", "direct.cpp"})
                .status,
            0);
  // No --codec here: the image already carries its coded samples, and asking for one is refused.
  ASSERT_EQ(runTool(CAPSULE_PACK, {"--symbol", "kLevel", "song.img", "fromImage.cpp"}).status, 0);
  ASSERT_EQ(runTool(CAPSULE_PACK, {"song.img", "copy.img"}).status, 0);
  std::vector<uint8_t> direct = readBytes("direct.cpp"), fromImage = readBytes("fromImage.cpp");
  // Only the first line, naming the input, differs.
  direct.erase(direct.begin(), std::find(direct.begin(), direct.end(), '\n'));
  // Erases up to the newline but not the newline itself, in both texts alike, so what remains
  // lines up.
  fromImage.erase(fromImage.begin(), std::find(fromImage.begin(), fromImage.end(), '\n'));
  EXPECT_EQ(direct, fromImage);
  EXPECT_EQ(readBytes("copy.img"), readBytes("song.img"));
}

// Packed in memory as capsule-pack packs it (without --packed a module plays as it reads).
TEST_F(CapsulePack, RenderTakesAnXmDirectly) {
  ASSERT_EQ(runTool(CAPSULE_PACK, {"song.xm", "song.img"}).status, 0);
  // The same block count in both renders gives files of equal length, so they can be compared
  // whole. Neither side names a codec, so both rest on the packer's own choices coming out the
  // same.
  ASSERT_EQ(runTool(CAPSULE_RENDER, {"--packed", "--blocks", "20", "song.xm", "a.raw"}).status, 0);
  ASSERT_EQ(runTool(CAPSULE_RENDER, {"--blocks", "20", "song.img", "b.raw"}).status, 0);
  EXPECT_EQ(readBytes("a.raw"), readBytes("b.raw"));
}

}  // namespace
}  // namespace capsule
