/*
 * Checks how a stream of file change records is folded into fewer tasks, by file or by folder.
 * Each table row is replayed through a folding object of its own with made-up times, so the quiet
 * span is tested without waiting. The names of the resulting tasks are then compared in order,
 * which catches a missing task as well as one too many.
 */
#include "ChangeFolding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Clock = LChangeFolding::Clock;
using Outcome = LChangeFolding::Outcome;
using namespace std::chrono_literals;

struct Record {
  const char16_t* name;
  LItemKind kind;
  int atSecond;  // seconds after the start of the watch
};

struct FoldingCase {
  const char* title;
  bool fileMode;
  std::vector<Record> records;
  std::vector<std::u16string> tasks;  // the relative names of the tasks written, in order
};

// The relative name is read straight after the Take that reported a task, since it belongs to the
// record just taken. Records with another outcome leave no trace in the result.
std::vector<std::u16string> TasksOf(const FoldingCase& c) {
  const Clock::time_point start{};
  LChangeFolding folding(c.fileMode, 3s, start);
  std::vector<std::u16string> tasks;
  for (const Record& r : c.records)
    if (folding.Take(r.name, r.kind, start + std::chrono::seconds(r.atSecond)) == Outcome::Task)
      tasks.push_back(folding.Relative());
  return tasks;
}

constexpr LItemKind F = LItemKind::File;

// The quiet span is 3 seconds but runs differently in the two modes. In file mode each repeat
// renews it: A at 0, 2 and 4 is one task. In folder mode it runs from the folder's last task:
// records at 0, 1, 2 and 4 make two. A record exactly 3 seconds after the task is still folded in.
// Another file's task ends the span in file mode, so A, B, A makes three, but a skipped file
// between two A's does not.
const FoldingCase kCases[] = {
    {"same file twice within the quiet span is one task", true, {{u"A", F, 0}, {u"A", F, 2}, {u"A", F, 4}}, {u"A"}},
    // The first part may have been taken meanwhile: the rest needs a task of its own.
    {"same file again after a longer pause is a new task", true, {{u"A", F, 0}, {u"A", F, 10}}, {u"A", u"A"}},
    {"A B A is three tasks", true, {{u"A", F, 0}, {u"B", F, 0}, {u"A", F, 0}}, {u"A", u"B", u"A"}},
    {"A skipped A within the quiet span", true, {{u"A", F, 0}, {u"x.xml", F, 1}, {u"A", F, 2}}, {u"A"}},
    {"A skipped A after the quiet span", true, {{u"A", F, 0}, {u"x.xml", F, 1}, {u"A", F, 4}}, {u"A", u"A"}},
    {"skipped extensions in any case", true,
     {{u"x.BMP", F, 0}, {u"a.part", F, 0}, {u"y.xml", F, 0}, {u"p.Png", F, 0}, {u"t.ini", F, 0}, {u"r.cix", F, 0}},
     {}},
    {"renamed from .part to .dcm", true, {{u"a.part", F, 0}, {u"a.dcm", F, 0}}, {u"a.dcm"}},
    {"gone or folder gives nothing", true, {{u"gone.dcm", LItemKind::Missing, 0}, {u"P1", LItemKind::Folder, 0}}, {}},
    {"folder mode: one task per quiet span", false,
     {{u"P1/S1/a.dcm", F, 0}, {u"P1/S1/b.dcm", F, 1}, {u"P1/S1/c.dcm", F, 2}, {u"P1/S1/d.dcm", F, 4}},
     {u"P1/S1", u"P1/S1"}},
    // A device writing into several folders at once: each folder's task once per quiet span.
    {"folder mode: folders that alternate within the quiet span", false,
     {{u"P1/a.dcm", F, 0}, {u"P2/b.dcm", F, 0}, {u"P1/c.dcm", F, 1}, {u"P2/d.dcm", F, 2}, {u"P1/e.dcm", F, 3}},
     {u"P1", u"P2"}},
    {"folder mode: a folder again after its quiet span", false,
     {{u"P1/a.dcm", F, 0}, {u"P2/b.dcm", F, 2}, {u"P1/c.dcm", F, 4}, {u"P2/d.dcm", F, 4}, {u"P2/e.dcm", F, 6}},
     {u"P1", u"P2", u"P1", u"P2"}},
    {"folder mode: files in the root give nothing", false, {{u"a.dcm", F, 0}, {u"b.dcm", F, 5}}, {}},
    {"folder mode keeps every extension", false, {{u"P1/a.xml", F, 0}}, {u"P1"}},
    {"backslashes count as separators", false, {{u"P1\\S1\\a.dcm", F, 0}}, {u"P1\\S1"}},
};

TEST(ChangeFolding, RecordsBecomeTasksAsTheRulesSay) {
  for (const FoldingCase& c : kCases) EXPECT_EQ(TasksOf(c), c.tasks) << c.title;
}

TEST(ChangeFolding, SkippedExtensionIsReportedLowerCased) {
  LChangeFolding folding(true, 3s, Clock::time_point{});
  EXPECT_EQ(folding.Take(u"IMG.BMP", F, Clock::time_point{}), Outcome::SkippedExtension);
  EXPECT_EQ(folding.Extension(), u"bmp");
  // A skipped name is remembered too, so its repeat is reported as a repeat and not as a second
  // skip.
  EXPECT_EQ(folding.Take(u"IMG.BMP", F, Clock::time_point{}), Outcome::RepeatedName);
}

}  // namespace
