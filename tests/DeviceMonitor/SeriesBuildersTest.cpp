// The upload thread's series builders with a recording writer in place of the slice writers: which
// objects they refuse, which frames and geometry reach the writer, and how the written slices are
// listed. Sources are made with pydicom (volume_sources.py); dcmcjpeg makes the compressed ones.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "CapturingLogSink.h"
#include "ConverterTestSupport.h"
#include "DicomSet/DataSetHandle.h"
#include "SeriesBuildersFixture.h"
#include "Strandel/UploadThread.h"
#include "SysUtils/JSON.h"

namespace {

namespace fs = std::filesystem;
using namespace converter_test;

// One call of a slice writer as the builder made it.
struct WriterCall {
  // True for WriteNativeSlice. WriteFrameSlice sets it to false and fills only k, position, bytes
  // and length; the other fields keep their zeros.
  bool native = true;
  int32_t k = 0;
  LPoint3F position;
  LPointF spacing;
  std::vector<float> orientation;
  float thickness = 0, intercept = 0, slope = 0;
  int32_t windowWidth = 0, windowCenter = 0;
  // Points at the frame the builder handed over, not at a copy. The data set is closed when Run
  // returns, so afterwards only the address may be compared.
  const uint8_t* bytes = nullptr;
  uint32_t length = 0;
};

// The upload thread with its slice writers replaced: each call is recorded and answered with
// "slice<k>", or with an empty text for the slices listed in failing (all when failAll).
class RecordingThread : public LUploadThread {
 public:
  using LUploadThread::LUploadThread;
  std::vector<WriterCall> calls;
  // Run clears calls but neither failing nor failAll, so what a test sets here holds for its later
  // runs too.
  std::set<int32_t> failing;
  bool failAll = false;

  WideString WriteNativeSlice(dicom::DataSetHandle&, int32_t k, const LPoint3F& position, const LPointF& spacing,
                              const LVector<LVariant>& orientation, float thickness, float intercept, float slope,
                              int32_t windowWidth, int32_t windowCenter, const uint8_t* pixels, uint32_t length,
                              LJSON&) override {
    // The values follow the order of WriterCall's fields, so a field moved or added there has to
    // be moved or added here as well. The orientation starts empty and is filled on the next line.
    WriterCall call{true, k, position, spacing, {}, thickness, intercept, slope, windowWidth, windowCenter, pixels, length};
    for (const LVariant& v : orientation) call.orientation.push_back(v.ToFloat());
    return Answer(call);
  }
  WideString WriteFrameSlice(dicom::DataSetHandle&, int32_t k, const LPoint3F& position, const uint8_t* frame,
                             uint32_t length, LJSON&) override {
    WriterCall call;
    call.native = false;
    call.k = k;
    call.position = position;
    call.bytes = frame;
    call.length = length;
    return Answer(call);
  }

 private:
  WideString Answer(const WriterCall& call) {
    // Recorded before the answer is chosen, so a slice that "fails" still counts as a call.
    calls.push_back(call);
    // An empty text is how a writer tells the builder that the slice was not written.
    if (failAll || failing.count(call.k)) return {};
    return u"slice" + WideString(call.k);
  }
};

class SeriesBuildersTest : public SeriesBuildersFixture {
 protected:
  void SetUp() override {
    SeriesBuildersFixture::SetUp();
    // Made only when the base fixture did not skip the test.
    if (!IsSkipped()) thread_ = MakeThread<RecordingThread>();
  }
  void TearDown() override {
    thread_.reset();
    SeriesBuildersFixture::TearDown();
  }

  using Builder = bool (LUploadThread::*)(dicom::DataSetHandle&, LJSON&);
  // Runs a builder on a source; calls_, records_ and request_ are those of this run. The frames
  // handed over must lie inside the source's bytes, which stay open for the run only: start_
  // is where its Pixel Data begins.
  bool Run(Builder builder, const std::string& name) {
    // Each run starts with no calls and an empty request, so one test can run several sources in a
    // row.
    thread_->calls.clear();
    request_.LoadUtf8("{}");
    // The sink is in place before the data set is opened, so errors from reading the source are
    // captured as well.
    CapturingLogSink sink;
    dicom::DataSetHandle set(folder_.Wide(name));
    // The tag (7FE0,0010) is Pixel Data. The element found is used at once, so a source given to
    // Run has to contain it.
    LDicomElement* pixels = set.FindElement(0x7FE00010);
    pixels->First();
    start_ = pixels->GetData();
    // The pointer names a method of LUploadThread, but the object is a RecordingThread, so the
    // virtual slice writers called inside it are the recording ones.
    const bool result = (thread_.get()->*builder)(set, request_);
    records_.clear();
    // Kept are errors under any tag and every record whose tag names a Create method; other
    // information and warnings would make the exact comparisons depend on unrelated layers.
    for (const auto& r : sink.Records())
      if (r.level == 2 || r.tag.Contains(u"Create")) records_.push_back(Describe(r));
    return result;
  }
  const std::vector<WriterCall>& Calls() const { return thread_->calls; }

  std::unique_ptr<RecordingThread> thread_;
  std::vector<std::string> records_;
  // Like the recorded frame pointers, it serves only for comparing addresses once the run is over.
  const uint8_t* start_ = nullptr;
  LJSON request_;
};

using Records = std::vector<std::string>;

// A bare braced list would be split at its commas by the gtest macros; inside the parentheses of
// this call it stays one argument.
std::vector<float> Floats(std::initializer_list<float> values) { return values; }

TEST_F(SeriesBuildersTest, VolumesAreCutByFrameCountAndFrameSize) {
  // A frame has 8 x 8 pixels of 2 bytes, 128 bytes, so 120 frames need 15360. pad=1 makes the
  // Pixel Data longer than that and pad=-1 shorter; bits=4 is less than one byte per pixel.
  Make({"enhanced e100.dcm 100 8 8", "enhanced e99.dcm 99 8 8", "enhanced padded.dcm 120 8 8 pad=1",
        "enhanced short.dcm 120 8 8 pad=-1", "enhanced nobits.dcm 120 8 8 bits=4", "enhanced unplaced.dcm 120 8 8 unplaced=7",
        // 2 x 33132 x 64816 bytes a frame: 128 once cut to 32 bits, the size of the frames present.
        "enhanced wrapping.dcm 100 8 8 size=33132x64816"});
  struct Case {
    std::string source;
    bool result;
    size_t slices;
    Records records;
  };
  const std::string tag = "LUploadThread::CreateVolDicom: ";
  // Pixel Data that is too long is accepted, too short is refused, and a volume with an unplaced
  // frame is refused without a record. For wrapping.dcm the true frame size is 4294967424 bytes,
  // 128 more than 2^32, so it is refused only if the size is computed in more than 32 bits.
  for (const Case& c : {Case{"e100.dcm", true, 100, {"0 " + tag + "success count:100"}},
                        Case{"e99.dcm", false, 0, {"2 " + tag + "files number less than 100."}},
                        Case{"padded.dcm", true, 120, {"0 " + tag + "success count:120"}},
                        Case{"short.dcm", false, 0, {"2 " + tag + "files number not equal size."}},
                        Case{"nobits.dcm", false, 0, {"2 " + tag + "files number not equal size."}},
                        Case{"unplaced.dcm", false, 0, {}},
                        Case{"wrapping.dcm", false, 0, {"2 " + tag + "files number not equal size."}}}) {
    EXPECT_EQ(Run(&LUploadThread::CreateVolDicom, c.source), c.result) << c.source;
    EXPECT_EQ(records_, c.records) << c.source;
    // Asserted, so that the loop below never checks a wrong number of slices.
    ASSERT_EQ(Calls().size(), c.slices) << c.source;
    for (size_t k = 0; k < Calls().size(); ++k) {
      EXPECT_EQ(Calls()[k].k, static_cast<int32_t>(k));
      // Frames are handed over in place, one after another: frame 3 starts 3 x 128 = 384 bytes
      // into the Pixel Data.
      EXPECT_EQ(Calls()[k].bytes, start_ + k * 128) << c.source << " frame " << k;
      EXPECT_EQ(Calls()[k].length, 128u);
    }
    // After a refusal both keys are missing and must read as 0. Reading them must not add them
    // either, since the whole request is compared next.
    EXPECT_EQ(request_.Get("SeriesCount").GetInt(), static_cast<int32_t>(c.slices));
    EXPECT_EQ(request_.Get("SeriesFiles").Size(), static_cast<int32_t>(c.slices));
    if (!c.result) {
      // A refused volume leaves the request as it was handed in, without an empty list or a zero
      // count.
      EXPECT_EQ(request_.ToString().ToUtf8(), "{}") << c.source;
    }
  }
}

TEST_F(SeriesBuildersTest, VolumeGeometryComesFromTheFunctionalGroups) {
  // The first source carries the full geometry. The second gives its spacing as imager spacing and
  // has no slope, the third has no spacing and a slope of 0.
  Make({"enhanced shared.dcm 120 8 8", "enhanced imager.dcm 120 8 8 spacing=imager slope=none",
        "enhanced none.dcm 120 8 8 spacing=none slope=0 intercept=7"});
  ASSERT_TRUE(Run(&LUploadThread::CreateVolDicom, "shared.dcm"));
  ASSERT_EQ(Calls().size(), 120u);
  for (size_t k = 0; k < Calls().size(); ++k) {
    const WriterCall& call = Calls()[k];
    EXPECT_FLOAT_EQ(call.position.x, 1.5f);
    EXPECT_FLOAT_EQ(call.position.y, -2.0f);
    // Each frame lies 0.3 below the one before, from 100 down to 100 - 119 x 0.3 = 64.3 for the
    // last.
    EXPECT_FLOAT_EQ(call.position.z, static_cast<float>(100 - k * 0.3)) << k;
    // The first per-frame item's orientation, not the shared one.
    EXPECT_EQ(call.orientation, Floats({0, 1, 0, 0, 0, -1}));
    EXPECT_FLOAT_EQ(call.spacing.x, 0.25f);
    EXPECT_FLOAT_EQ(call.spacing.y, 0.125f);
    EXPECT_FLOAT_EQ(call.thickness, 0.3f);
    EXPECT_FLOAT_EQ(call.intercept, -1000.0f);
    EXPECT_FLOAT_EQ(call.slope, 2.5f);
    EXPECT_EQ(call.windowWidth, 400);
    EXPECT_EQ(call.windowCenter, 40);
  }

  struct Case {
    std::string source;
    float spacingX, spacingY, intercept, slope;
  };
  // A missing or zero slope would flatten every slice: it reaches the writer as 1.
  for (const Case& c : {Case{"imager.dcm", 0.2f, 0.3f, -1000, 1}, Case{"none.dcm", 0, 0, 7, 1}}) {
    // A missing spacing does not stop the builder: the 120 slices are still written, with 0 for
    // both spacings.
    ASSERT_TRUE(Run(&LUploadThread::CreateVolDicom, c.source));
    ASSERT_EQ(Calls().size(), 120u);
    // One slice from inside the volume is enough here, as these values are the same for the whole
    // volume.
    EXPECT_FLOAT_EQ(Calls()[9].spacing.x, c.spacingX) << c.source;
    EXPECT_FLOAT_EQ(Calls()[9].spacing.y, c.spacingY) << c.source;
    EXPECT_FLOAT_EQ(Calls()[9].intercept, c.intercept) << c.source;
    EXPECT_FLOAT_EQ(Calls()[9].slope, c.slope) << c.source;
  }
}

TEST_F(SeriesBuildersTest, VolumeOrientationOnlyInTheSharedGroupsIsTaken) {
  // Here the per-frame items have no orientation, so the builder has to fall back on the shared
  // one, 1,0,0,0,1,0, which the test above shows being overruled.
  Make({"enhanced e.dcm 100 8 8 orientation=shared"});
  ASSERT_TRUE(Run(&LUploadThread::CreateVolDicom, "e.dcm"));
  ASSERT_EQ(Calls().size(), 100u);
  for (const WriterCall& call : Calls()) EXPECT_EQ(call.orientation, Floats({1, 0, 0, 0, 1, 0}));
}

TEST_F(SeriesBuildersTest, XRay3DSlicesTakeFixedRescaleAndTheFirstOrientationAnywhere) {
  // e.dcm has an orientation in both groups. This builder takes the first one in the data set, and
  // the shared groups (5200,9229) come before the per-frame ones (5200,9230), so it gets the
  // shared one where CreateVolDicom takes the per-frame one.
  Make({"xray3d x.dcm 100 8 8 slope=2.5 intercept=-500", "enhanced e.dcm 100 8 8"});
  for (const std::string source : {"x.dcm", "e.dcm"}) {
    ASSERT_TRUE(Run(&LUploadThread::CreateXRay3DDicom, source)) << source;
    EXPECT_EQ(records_, Records{"0 LUploadThread::CreateXRay3DDicom: success count:100"});
    ASSERT_EQ(Calls().size(), 100u);
    for (const WriterCall& call : Calls()) {
      // The expected -1024 and 1 are neither the -500 and 2.5 of x.dcm nor the -1000 and 2.5 of
      // e.dcm, so copied values would fail.
      EXPECT_FLOAT_EQ(call.intercept, -1024.0f);
      EXPECT_FLOAT_EQ(call.slope, 1.0f);
      EXPECT_EQ(call.orientation, Floats({1, 0, 0, 0, 1, 0})) << source;
      EXPECT_EQ(call.windowWidth, 400);
    }
    // The last slice: 100 - 99 x 0.3 = 70.3.
    EXPECT_FLOAT_EQ(Calls()[99].position.z, static_cast<float>(100 - 99 * 0.3));
  }
}

TEST_F(SeriesBuildersTest, SlicesTheWriterDidNotWriteAreLeftOutOfTheList) {
  Make({"enhanced e.dcm 120 8 8"});
  thread_->failing = {5};
  ASSERT_TRUE(Run(&LUploadThread::CreateVolDicom, "e.dcm"));
  // A slice that could not be written does not end the run; the frames after it are still handed
  // over.
  EXPECT_EQ(Calls().size(), 120u);
  EXPECT_EQ(request_.Get("SeriesCount").GetInt(), 119);
  LJSON& files = request_.Get("SeriesFiles");
  ASSERT_EQ(files.Size(), 119);
  // The keys close the gap that the lost slice leaves: file4 is slice4, file5 is slice6 and
  // file118 is slice119.
  for (int32_t n = 0; n < 119; ++n)
    EXPECT_EQ(std::string(files.Get(("file" + std::to_string(n)).c_str()).GetString().ToUtf8()), "slice" + std::to_string(n < 5 ? n : n + 1));
  EXPECT_EQ(records_, Records{"0 LUploadThread::CreateVolDicom: success count:119"});

  // Even with no slice written the builder returns true and logs a success with count 0. A caller
  // therefore has to read SeriesCount to tell an empty series from a full one.
  thread_->failAll = true;
  ASSERT_TRUE(Run(&LUploadThread::CreateVolDicom, "e.dcm"));
  EXPECT_EQ(Calls().size(), 120u);
  // The list key is present but null, because no entry was ever added to it.
  EXPECT_EQ(request_.ToString().ToUtf8(), "{\"SeriesFiles\":null,\"SeriesCount\":0}");
  EXPECT_EQ(records_, Records{"0 LUploadThread::CreateVolDicom: success count:0"});
}

TEST_F(SeriesBuildersTest, SlicerTakesOneFragmentPerFrameOrHandsNativeFramesOn) {
  Make({"plain native.dcm 150 8 8", "plain padded.dcm 150 8 8 pad=1", "plain few.dcm 99 8 8"});
  ASSERT_TRUE(Succeeds("dcmcjpeg +e1 " + PathOf("native.dcm") + " " + PathOf("jpeg.dcm")));
  // Leaves 149 fragments for 150 frames, so fragments and frames can no longer be matched one to
  // one.
  Volumes("drop-fragment " + PathOf("jpeg.dcm") + " " + PathOf("jpeg149.dcm"));
  // Stops here if the script made no file, before the missing source could fail in a less obvious
  // place.
  ASSERT_TRUE(fs::exists(folder_.Path("jpeg149.dcm")));

  struct Case {
    std::string source;
    bool result;
    size_t slices;
    // Tells which writer has to be called. It matters only for sources with slices, since a
    // refused one makes no call.
    bool native;
    Records records;
  };
  const std::string slicer = "LUploadThread::CreateSlicerDicom: ", pixel = "LUploadThread::CreatePixelDicom: ";
  // The tag in the record shows which builder decided: CreateSlicerDicom checks the frame count
  // itself, so few.dcm fails there, and then hands native frames to CreatePixelDicom. That one
  // wants the exact size and refuses the padded source, whereas CreateVolDicom accepts surplus
  // bytes.
  for (const Case& c : {Case{"jpeg.dcm", true, 150, false, {"0 " + slicer + "success count:150"}},
                        Case{"jpeg149.dcm", false, 0, false, {"2 " + slicer + "files number not equal size."}},
                        Case{"native.dcm", true, 150, true, {"0 " + pixel + "success count:150"}},
                        Case{"padded.dcm", false, 0, true, {"2 " + pixel + "files number not equal size."}},
                        Case{"few.dcm", false, 0, true, {"2 " + slicer + "files number less than 100."}}}) {
    EXPECT_EQ(Run(&LUploadThread::CreateSlicerDicom, c.source), c.result) << c.source;
    EXPECT_EQ(records_, c.records) << c.source;
    ASSERT_EQ(Calls().size(), c.slices) << c.source;
    // Each slice lies one thickness (0.5) below the one before, counted in single precision.
    float z = 30;
    for (const WriterCall& call : Calls()) {
      EXPECT_EQ(call.native, c.native);
      EXPECT_EQ(call.position.x, 10.0f);
      EXPECT_EQ(call.position.y, 20.0f);
      // Compared without tolerance: steps of 0.5 are exact in binary, from 30 down to 30 - 149 x
      // 0.5 = -44.5.
      EXPECT_EQ(call.position.z, z) << c.source << " slice " << call.k;
      z -= 0.5f;
    }
    if (c.slices) {
      EXPECT_EQ(Calls()[2].position.z, 29.0f);
      EXPECT_EQ(request_.Get("SeriesCount").GetInt(), 150);
    }
  }

  // The native frames' plain geometry and scale.
  ASSERT_TRUE(Run(&LUploadThread::CreateSlicerDicom, "native.dcm"));
  const WriterCall& call = Calls()[3];
  // Native frames are passed on in place here as well: 3 x 128 = 384 bytes from the start.
  EXPECT_EQ(call.bytes, start_ + 3 * 128);
  EXPECT_EQ(call.orientation, Floats({1, 0, 0, 0, 0, -1}));
  EXPECT_FLOAT_EQ(call.spacing.x, 0.25f);
  EXPECT_FLOAT_EQ(call.spacing.y, 0.125f);
  EXPECT_FLOAT_EQ(call.thickness, 0.5f);
  EXPECT_FLOAT_EQ(call.slope, 2.5f);
  EXPECT_FLOAT_EQ(call.intercept, -1000.0f);
  EXPECT_EQ(call.windowWidth, 400);
  EXPECT_EQ(call.windowCenter, 40);
}

}  // namespace
