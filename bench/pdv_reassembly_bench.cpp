// Reassembly of a large data set arriving in 32 KiB PDVs, one per P-DATA-TF PDU, as the SCP takes
// it: each PDU checked and decoded from its body bytes, then fed to the association state. Once
// into a sink (a stream that only counts, so the figure is ours alone) and once held and spilled
// to the private temporary file. Prints MB/s and the process's peak RSS after each run; the goal
// is an RSS that stays below 64 MB whatever the size. Size in MB: $PDV_BENCH_MB (default 500).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "DicomNet/DIMSEMessages.h"
#include "DicomNet/DcmAssociation.h"
#include "DicomNet/DcmPresContexts.h"
#include "DicomNet/PDUs.h"
#include "SysUtils/Stream.h"

namespace {

constexpr uint32_t kFragment = 32 * 1024;

uint64_t DataSetBytes() {
  const char* mb = std::getenv("PDV_BENCH_MB");
  return (mb ? std::strtoull(mb, nullptr, 10) : 500) * 1000000ull;
}

double PeakRssMB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024.0;
}

// Takes what it is given and keeps only its position and size.
class CountingStream : public LStream {
 public:
  uint64_t GetPosition() override { return position_; }
  void SetPosition(uint64_t position) override { position_ = position; }
  uint64_t GetSize() override { return size_; }
  void SetSize(uint64_t size) override { size_ = size; }
  uint32_t Read(void*, uint32_t) override { return 0; }
  uint32_t Write(const void*, uint32_t count) override {
    position_ += count;
    if (position_ > size_) size_ = position_;
    return count;
  }
  int32_t StreamType() override { return 0; }

 private:
  uint64_t position_ = 0;
  uint64_t size_ = 0;
};

std::unique_ptr<LPDUAssociateAC> Answer() {
  LDcmPresContexts accepted;
  accepted.AddTransferSyntax(accepted.AddAbstractSyntax("1.2.840.10008.5.1.4.1.1.2", 0, 1), "1.2.840.10008.1.2");
  LItemPreContexRQ rq;
  rq.PresentationContextID = 1;
  rq.AddItem(new LItemAbstractSyntax("1.2.840.10008.5.1.4.1.1.2"));
  rq.AddItem(new LItemTransferSyntax("1.2.840.10008.1.2"));
  auto ac = std::make_unique<LPDUAssociateAC>();
  ac->AddItem(new LItemPreContexAC(&rq, accepted));
  auto* user = new LItemUserInfo;
  user->AddItem(new LItemMaxSubLength(kFragment + 6));
  ac->AddItem(user);
  return ac;
}

// The body of a P-DATA-TF PDU holding one PDV.
std::vector<uint8_t> PDataBody(uint8_t control, const std::vector<uint8_t>& value) {
  std::vector<uint8_t> body(6 + value.size());
  const uint32_t length = static_cast<uint32_t>(value.size() + 2);
  body[0] = uint8_t(length >> 24), body[1] = uint8_t(length >> 16), body[2] = uint8_t(length >> 8), body[3] = uint8_t(length);
  body[4] = 1;
  body[5] = control;
  std::memcpy(body.data() + 6, value.data(), value.size());
  return body;
}

std::vector<uint8_t> CommandValue() {
  LDIMSE_C_STORE_RQ store;
  store.AffectedSOPClassUID = "1.2.840.10008.5.1.4.1.1.2";
  store.AffectedSOPInstanceUID = "1.2.3.4";
  store.DataSetType = 0x0102;
  std::vector<uint8_t> bytes(store.GetLength());
  dicom::Buffer out(bytes.data(), 0, static_cast<uint32_t>(bytes.size()), static_cast<uint32_t>(bytes.size()), dicom::kLittleEndian);
  store.Encode(out);
  return bytes;
}

void Feed(LDcmAssociation& state, std::vector<uint8_t> body) {
  std::unique_ptr<LPDUBase> pdu = DecodePDUBody(kPDUPDataTF, body.data(), static_cast<uint32_t>(body.size()), kFragment + 6);
  state.OnPdu(*pdu);
}

void Reassemble(benchmark::State& st, bool withSink) {
  const std::unique_ptr<LPDUAssociateAC> answer = Answer();
  const uint64_t total = DataSetBytes();
  const std::vector<uint8_t> command = PDataBody(0x03, CommandValue());
  const std::vector<uint8_t> middle = PDataBody(0x00, std::vector<uint8_t>(kFragment, 0x5A));
  const std::vector<uint8_t> last = PDataBody(0x02, std::vector<uint8_t>(kFragment, 0x5A));
  const uint64_t fragments = total / kFragment;
  for (auto _ : st) {
    LDcmAssociation state(*answer, kFragment);
    Feed(state, command);
    if (withSink) state.SetSink(new CountingStream);
    for (uint64_t i = 1; i < fragments; ++i) Feed(state, middle);
    Feed(state, last);
    if (!state.IsComplete() || state.DataSetSize() != fragments * kFragment) st.SkipWithError("incomplete data set");
    state.Reset();
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * fragments * kFragment));
  st.counters["peak_rss_MB"] = PeakRssMB();
}

void BM_ReassembleIntoSink(benchmark::State& st) { Reassemble(st, true); }
void BM_ReassembleWithSpill(benchmark::State& st) { Reassemble(st, false); }

BENCHMARK(BM_ReassembleIntoSink)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReassembleWithSpill)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
