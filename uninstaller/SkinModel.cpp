/*
 * Turns skin XML into a tree of controls and answers lookups in it by name and by point. Load
 * reads the window's measures, collects the fonts and builds the tree from the first other
 * element; each control gets its rectangle in window coordinates while it is built, so lookups and
 * painting need no further layout. The tree owns its controls, and the pointers the lookups return
 * last until the next successful parse or the end of the skin.
 */
#include "SkinModel.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "SysUtils/XmlDocument.h"
#include "SysUtils/XmlElement.h"

namespace {

WideString Utf8(const char* text) {
  WideString wide;
  if (text) wide.AssignUtf8(text, -1);
  return wide;
}

// "a,b,c,d" as four numbers (missing ones 0).
LRect FourNumbers(const char* text) {
  int32_t values[4] = {0, 0, 0, 0};
  // Each round reads one number and moves past the next comma; without a comma text becomes null
  // and the loop ends. "800,540" gives 800, 540, 0, 0, so a size arrives in left and top.
  for (int i = 0; text && *text && i < 4; ++i) {
    values[i] = static_cast<int32_t>(std::strtol(text, nullptr, 10));
    text = std::strchr(text, ',');
    if (text) ++text;
  }
  return LRect(values[0], values[1], values[2], values[3]);
}

uint32_t Colour(const char* text) {
  if (!text || text[0] != '#') return 0;
  return static_cast<uint32_t>(std::strtoul(text + 1, nullptr, 16));
}

// The resource number of an image attribute "res='144' restype='PNG'"; 0 for none.
int32_t ImageNumber(const char* text) {
  // The XML parser has already turned &apos; into a quote, so "res='144' restype='PNG'" is matched
  // here, and strtol stops at the closing quote with 144.
  if (!text) return 0;
  const char* res = std::strstr(text, "res='");
  return res ? static_cast<int32_t>(std::strtol(res + 5, nullptr, 10)) : 0;
}

int32_t Number(const LXmlElement* e, const char* name, int32_t fallback) {
  const char* text = e->Attribute(name);
  return text ? static_cast<int32_t>(std::strtol(text, nullptr, 10)) : fallback;
}

// The XML layer answers a missing child with a shared element without a name.
bool IsElement(const LXmlElement* e) { return e != nullptr && e->Value()[0] != '\0'; }

constexpr int kMaxDepth = 32;

// Builds the control and, recursively, its children, passing its own finished rectangle down as
// their parent. The rectangle must therefore be set before the loop over the children.
std::unique_ptr<LSkinControl> Build(const LXmlElement* e, const LRect& parent, int depth) {
  auto control = std::make_unique<LSkinControl>();
  control->kind = Utf8(e->Value());
  control->name = Utf8(e->Attribute("name"));
  const char* floating = e->Attribute("float");
  if (floating && std::strcmp(floating, "true") == 0) {
    // Floating controls sit at pixels from the top left of their parent.
    const LRect pos = FourNumbers(e->Attribute("pos"));
    control->rect = LRect(parent.left + pos.left, parent.top + pos.top, parent.left + pos.right, parent.top + pos.bottom);
  } else {
    // Other controls start at the parent's top left corner and take the parent's size where width
    // or height is missing; siblings are not stacked.
    control->rect = LRect(parent.left, parent.top, parent.left + Number(e, "width", RectWidth(parent)),
                          parent.top + Number(e, "height", RectHeight(parent)));
  }
  control->text = Utf8(e->Attribute("text"));
  control->font = Number(e, "font", -1);
  // Set only when given, because Colour answers 0 for a missing attribute and would replace the
  // opaque black default.
  if (e->Attribute("textcolor")) control->textColour = Colour(e->Attribute("textcolor"));
  control->backColour = Colour(e->Attribute("bkcolor"));
  control->borderColour = Colour(e->Attribute("bordercolor"));
  control->borderSize = Number(e, "bordersize", 0);
  control->align = Utf8(e->Attribute("align"));
  control->textPadding = FourNumbers(e->Attribute("textpadding"));
  control->backImage = ImageNumber(e->Attribute("bkimage"));
  control->normalImage = ImageNumber(e->Attribute("normalimage"));
  control->hotImage = ImageNumber(e->Attribute("hotimage"));
  control->pushedImage = ImageNumber(e->Attribute("pushedimage"));
  control->foreImage = ImageNumber(e->Attribute("foreimage"));
  control->minimum = Number(e, "min", 0);
  control->maximum = Number(e, "max", 100);
  control->value = Number(e, "value", 0);
  // Bounds the recursion: a control at depth 32 is kept, but its children are not read.
  if (depth < kMaxDepth)
    for (const LXmlElement* child = e->FirstChildElement(); IsElement(child); child = child->NextSiblingElement())
      control->children.push_back(Build(child, control->rect, depth + 1));
  return control;
}

// Searches depth first, the control before its children, so the first of several equal names in
// document order wins.
LSkinControl* Find(LSkinControl* control, const WideString& name) {
  if (!control) return nullptr;
  if (control->name == name) return control;
  for (auto& child : control->children)
    if (LSkinControl* found = Find(child.get(), name)) return found;
  return nullptr;
}

// The parent's rectangle is tested first, so a part of a child that sticks out of its parent is
// not hit.
LSkinControl* At(LSkinControl* control, int32_t x, int32_t y) {
  if (!control || !RectContains(control->rect, x, y)) return nullptr;
  if (control->kind == u"TabLayout") {
    // Only the shown page is searched; with selected out of range the tab layout itself is the
    // answer.
    if (control->selected >= 0 && control->selected < static_cast<int32_t>(control->children.size()))
      if (LSkinControl* found = At(control->children[control->selected].get(), x, y)) return found;
    return control;
  }
  // Later siblings lie above earlier ones.
  for (auto it = control->children.rbegin(); it != control->children.rend(); ++it)
    if (LSkinControl* found = At(it->get(), x, y)) return found;
  return control;
}

}  // namespace

bool LSkin::Load(const WideString& xml) {
  LXmlDocument document;
  const AnsiString text = xml.ToUtf8();
  if (xml.empty() || !document.LoadFromText(text.c_str())) return false;
  const LXmlElement* window = document.FirstChildElement("Window");
  // Up to here nothing of the skin has changed, so text that is refused leaves the earlier skin in
  // place.
  if (!IsElement(window) || !window->Attribute("size")) return false;
  const LRect size = FourNumbers(window->Attribute("size"));
  width = size.left;
  height = size.top;
  caption = FourNumbers(window->Attribute("caption"));
  sizeBox = FourNumbers(window->Attribute("sizebox"));
  const LRect round = FourNumbers(window->Attribute("roundcorner"));
  roundWidth = round.left;
  roundHeight = round.top;
  fonts.clear();
  // Destroys the old tree, and the empty root lets the loop below take the first element that is
  // not a font.
  root.reset();
  for (const LXmlElement* e = window->FirstChildElement(); IsElement(e); e = e->NextSiblingElement()) {
    if (std::strcmp(e->Value(), "Font") == 0) {
      const char* bold = e->Attribute("bold");
      // The order of the Font elements is their index, which the controls' font attribute refers
      // to.
      fonts.push_back({Utf8(e->Attribute("name")), Number(e, "size", 12), bold && std::strcmp(bold, "true") == 0});
    } else if (!root) {
      root = Build(e, LRect(0, 0, width, height), 0);
    }
  }
  return root != nullptr;
}

// Unnamed controls hold an empty name, so an empty search would otherwise return the first of
// them.
LSkinControl* LSkin::FindControl(const WideString& name) const { return name.empty() ? nullptr : Find(root.get(), name); }

LSkinControl* LSkin::ControlAt(int32_t x, int32_t y) const { return At(root.get(), x, y); }
