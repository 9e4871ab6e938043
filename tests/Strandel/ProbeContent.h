// A content object for the tests: counts and records what reaches it, answers a chosen cursor code
// and throws on demand.
#pragma once

#include <stdexcept>
#include <vector>

#include "Strandel/ShowObject.h"
#include "SysUtils/Point.h"

// Input handlers go through Record, which appends an Event and then calls Step; execute, paint,
// resize and timer handlers call Step directly. Step either throws what the public throws field
// selects or returns true, meaning handled. Counters and lists are updated before Step runs, so a
// call that throws still leaves its trace.
class ProbeContent : public LShowObject {
 public:
  enum class Throw { kNone, kStandard, kOther };

  explicit ProbeContent(LWindowObject* host = nullptr, bool* destroyed = nullptr)
      : LShowObject(host), destroyed_(destroyed) {}
  // The flag belongs to the caller and must outlive this object; null means nobody watches the
  // destruction.
  ~ProbeContent() override {
    if (destroyed_) *destroyed_ = true;
  }

  AnsiString GetClassName() const override { return "ProbeContent"; }
  bool OnExecute(const LJSON&, LJSON&) override { return Step(); }
  void OnCreate() override { ++creates; }
  void OnAttach() override { ++attaches; }
  void OnPaint(LCanvas*) override {
    ++paints;
    Step();
  }
  void OnResize() override {
    ++resizes;
    Step();
  }
  bool OnDblClick(uint8_t flags, int32_t x, int32_t y) override { return Record(u"dblclick", flags, x, y); }
  // The key code takes the x slot: key 13 is stored as x 13, y 0.
  bool OnKeyDown(uint8_t flags, uint32_t key) override { return Record(u"key", flags, static_cast<int32_t>(key), 0); }
  bool OnMouseMove(uint8_t flags, int32_t x, int32_t y) override { return Record(u"move", flags, x, y); }
  bool OnMouseUp(uint8_t flags, int32_t x, int32_t y) override { return Record(u"up", flags, x, y); }
  bool OnMouseDown(uint8_t flags, int32_t x, int32_t y) override { return Record(u"down", flags, x, y); }
  bool OnMouseWheel(uint8_t flags, int32_t delta, const LPoint* p) override {
    // A null point is stored as -1, -1. The delta is not kept, so events differing only in it
    // compare equal.
    return Record(u"wheel", flags, p ? p->x : -1, p ? p->y : -1);
  }
  int32_t GetCursor() override { return cursor; }
  void OnWindowTimer(uint32_t id) override {
    timers.push_back(id);
    Step();
  }

  struct Event {
    WideString what;
    uint8_t flags;
    int32_t x, y;
    bool operator==(const Event&) const = default;
  };

  int creates = 0, attaches = 0, paints = 0, resizes = 0;
  int32_t cursor = 0;
  Throw throws = Throw::kNone;
  std::vector<Event> events;
  std::vector<uint32_t> timers;

 private:
  bool Step() {
    if (throws == Throw::kStandard) throw std::runtime_error("probe failed");
    // An int does not derive from std::exception, so a handler for that type misses it.
    if (throws == Throw::kOther) throw 42;
    return true;
  }
  bool Record(const char16_t* what, uint8_t flags, int32_t x, int32_t y) {
    events.push_back({what, flags, x, y});
    return Step();
  }

  bool* destroyed_;
};
