// Opening and saving DICOM files: 500 CT slices of 512 x 512 x 16 bits (made with pydicom in a
// temporary folder) opened with dicom::DataSet, against DCMTK's dcmdump -q and pydicom's dcmread
// over the same files (one process for all 500 files each, start-up included); saving (open +
// save to another folder) against dcmconv, which needs one process per file. Files/s and MB/s
// are printed for each, then the ratios (above 1: we are faster). Run by hand:
//   build/bench/dicom_file_bench   (or wherever the build puts it)
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "DicomSet/DataSet.h"
#include "RatioReporter.h"

namespace {

// Builds one set of slices in a temporary folder and times the same work on it by this library and
// by outside programs. Slices() makes the corpus once, and the benchmarks share it read-only: ours
// loop over its file list, while the peers get the paths in a shell command that Run() starts.
// Count() turns finished passes into files and bytes for the reporter. main() builds the corpus
// before any timing, prints the ratios afterwards and removes the folder last, since the
// benchmarks read from and write to it.
constexpr int kSlices = 500;
namespace fs = std::filesystem;

struct Corpus {
  fs::path folder;
  std::vector<std::string> files;
  uint64_t bytes = 0;
  // Starts with a space, because one is added before each path. The command literals it is
  // appended to therefore end without one.
  std::string fileList;  // the paths joined by spaces, for the peers' command lines
};

// The static local runs the lambda on the first call only; later calls return the same object, so
// references to it stay valid for the whole run.
const Corpus& Slices() {
  static const Corpus corpus = [] {
    Corpus c;
    // The process id in the name keeps two simultaneous runs out of each other's folders.
    c.folder = fs::temp_directory_path() / ("dicom_file_bench_" + std::to_string(::getpid()));
    fs::create_directories(c.folder / "in");
    fs::create_directories(c.folder / "out");
    const std::string script = R"PY(
import sys, os, numpy as np
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian, generate_uid, CTImageStorage
folder, count = sys.argv[1], int(sys.argv[2])
study, series = generate_uid(), generate_uid()
rng = np.random.default_rng(7)
for i in range(count):
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = CTImageStorage
    meta.MediaStorageSOPInstanceUID = generate_uid()
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds = Dataset()
    ds.file_meta = meta
    ds.SOPClassUID, ds.SOPInstanceUID = CTImageStorage, meta.MediaStorageSOPInstanceUID
    ds.StudyInstanceUID, ds.SeriesInstanceUID = study, series
    ds.PatientName, ds.PatientID, ds.Modality = "Bench^Patient", "BENCH01", "CT"
    ds.InstanceNumber, ds.ImagePositionPatient = i + 1, [0, 0, float(i)]
    ds.Rows = ds.Columns = 512
    ds.SamplesPerPixel, ds.PhotometricInterpretation = 1, "MONOCHROME2"
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 16, 12, 11, 0
    ds.PixelData = rng.integers(0, 4096, (512, 512), dtype=np.uint16).tobytes()
    ds.is_little_endian, ds.is_implicit_VR = True, False
    ds.save_as(os.path.join(folder, "ct%03d.dcm" % i), write_like_original=False)
)PY";
    const fs::path scriptPath = c.folder / "make_slices.py";
    FILE* f = std::fopen(scriptPath.c_str(), "w");
    std::fputs(script.c_str(), f);
    std::fclose(f);
    const std::string command = "/usr/bin/python3 " + scriptPath.string() + " " + (c.folder / "in").string() + " " + std::to_string(kSlices);
    // A failed script does not end the run: the loop below takes whatever slices exist, and the
    // files and bytes counted match that list.
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "making the slices with pydicom failed\n");
    for (int i = 0; i < kSlices; ++i) {
      char name[32];
      // The name pattern must stay the same as the one in the script's save_as call, or no slice
      // is found.
      std::snprintf(name, sizeof name, "ct%03d.dcm", i);
      const fs::path path = c.folder / "in" / name;
      if (!fs::exists(path)) continue;
      c.files.push_back(path.string());
      c.bytes += fs::file_size(path);
      c.fileList += " " + path.string();
    }
    return c;
  }();
  return corpus;
}

void Count(benchmark::State& state, const Corpus& c) {
  // One iteration is a pass over the whole corpus, so 3 iterations over 500 files report 1500
  // items. Bytes are those of the input files, for the save benchmarks too.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(c.files.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(c.bytes));
}

void Run(benchmark::State& state, const std::string& command) {
  // One iteration is one shell command covering all files. The error text is cut to 60 characters
  // because the command carries every path.
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) state.SkipWithError(("failed: " + command.substr(0, 60)).c_str());
}

void BM_Open_ours(benchmark::State& state) {
  const Corpus& c = Slices();
  for (auto _ : state) {
    for (const std::string& path : c.files) {
      dicom::DataSet set{WideString(AnsiString(path))};
      // 7FE0,0010 is the pixel data element. Passing its length to DoNotOptimize keeps the
      // compiler from dropping the lookup.
      benchmark::DoNotOptimize(set.FindElement(0x7FE00010)->GetDataLength());
      if (!set.GetErrorText().IsEmpty()) state.SkipWithError("read error");
    }
  }
  Count(state, c);
}

void BM_Open_dcmdump(benchmark::State& state) {
  const Corpus& c = Slices();
  Run(state, "dcmdump -q" + c.fileList + " > /dev/null 2>&1");
  Count(state, c);
}

void BM_Open_pydicom(benchmark::State& state) {
  const Corpus& c = Slices();
  // The line break inside the quotes is needed: Python does not accept a for statement after an
  // import on the same line.
  Run(state, "/usr/bin/python3 -c 'import sys, pydicom\nfor p in sys.argv[1:]: pydicom.dcmread(p)'" + c.fileList);
  Count(state, c);
}

void BM_Save_ours(benchmark::State& state) {
  const Corpus& c = Slices();
  for (auto _ : state) {
    for (const std::string& path : c.files) {
      // Opening is inside the timed loop, because dcmconv also has to read each file before it
      // writes it.
      dicom::DataSet set{WideString(AnsiString(path))};
      // The file keeps its name in the out folder, so each further iteration writes to the same
      // 500 paths.
      set.SaveToFile(WideString(AnsiString((c.folder / "out" / fs::path(path).filename()).string())));
    }
  }
  Count(state, c);
}

void BM_Save_dcmconv(benchmark::State& state) {
  const Corpus& c = Slices();
  // One dcmconv line per file; "|| exit 1" stops the script at the first failure, as otherwise
  // only the last line's status would reach Run(). With paths under /tmp a line is about 100
  // characters, so 500 files give some 50 KB. Linux limits a single argument, which this whole
  // script is for sh -c, to 128 KiB, so kSlices cannot grow freely.
  std::string command;
  for (const std::string& path : c.files)
    command += "dcmconv " + path + " " + (c.folder / "out" / fs::path(path).filename()).string() + " || exit 1\n";
  Run(state, command);
  Count(state, c);
}

}  // namespace

// Real time is needed for the comparison: the peers work in child processes, whose CPU time is not
// this process's own.
BENCHMARK(BM_Open_ours)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Open_dcmdump)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Open_pydicom)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Save_ours)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Save_dcmconv)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Called here so that making the slices happens before the first timed iteration.
  const Corpus& c = Slices();
  std::printf("%zu slices, %.1f MB in %s\n", c.files.size(), c.bytes / 1e6, c.folder.c_str());
  RatioReporter files("items_per_second", 1.0, "files/s");
  benchmark::RunSpecifiedBenchmarks(&files);
  // These words must match the parts of the benchmark names, as in BM_Open_ours and
  // BM_Open_dcmdump.
  files.PrintRatios({"Open"}, "ours", "dcmdump");
  files.PrintRatios({"Open"}, "ours", "pydicom");
  files.PrintRatios({"Save"}, "ours", "dcmconv");
  // The mean file size converts one rate into the other; the empty check avoids dividing by zero.
  // The pixels alone are 512 x 512 x 2 = 524288 bytes, so expect a little over 0.524 MB.
  std::printf("(MB/s = files/s x %.3f MB per file)\n", c.files.empty() ? 0.0 : c.bytes / 1e6 / c.files.size());
  fs::remove_all(c.folder);
  benchmark::Shutdown();
  return 0;
}
