/*
 * Turns the legacy attributes of tables, rows and cells into declarations on each element's own
 * style, and limits what a table takes as children. A table copies its rules, cellpadding and
 * border into fields, and a cell climbs its ancestors to the nearest table and reads them there.
 * The table's attributes therefore have to be read before its cells map theirs. For alignment a
 * cell asks its own attribute first, then its parent row.
 */
#include "ui/orlix/dom/Orlix.ElTable.h"

#include <string>
#include <string_view>

#include "ui/orlix/css/Orlix.DeclarationCache.h"
#include "ui/orlix/dom/Orlix.Document.h"
#include "ui/orlix/dom/Orlix.StringId.h"
#include "ui/orlix/dom/Orlix.Utils.h"

namespace {

// Normalizes a copy, since the caller's value is const. A value that comes out empty declares
// nothing, which leaves the background to other declarations.
void AddTableColor(TOrlixStyle& style, int32_t id, const std::string& value) {
  std::string text = value;
  NormalizeColorAttribute(text);
  if (!text.empty()) style.AddProperty(id, text, "", false);
}

}  // namespace

bool TOrlixElTable::AppendChild(TOrlixElement* element) {
  if (!element) return false;
  // By the tag's id, which every named element has: a page may hold thousands of tables.
  switch (element->GetTagId()) {
    case osid_caption:
    case osid_colgroup:
    case osid_tbody:
    case osid_tfoot:
    case osid_thead:
      break;
    default:
      // A tr handed straight to a table is refused as well: rows get in only inside a row group.
      // The base class never sees a refused child.
      return false;
  }
  return TOrlixHtmlTag::AppendChild(element);
}

void TOrlixElTable::MapAttributes() {
  TOrlixStyle& style = GetOwnStyleForUpdate();
  if (HasAttr("width")) SetNonZeroLengthProperty(style, osid_width, GetAttr("width", ""));
  if (HasAttr("height")) SetLengthProperty(style, osid_height, GetAttr("height", ""));
  if (HasAttr("cellspacing")) SetPixelProperty(style, osid_border_spacing, GetAttr("cellspacing", ""));
  if (HasAttr("border")) SetPixelPropertyOrDefault(style, osid_border_width, GetAttr("border", ""), 1);
  if (HasAttr("bgcolor")) AddTableColor(style, osid_background_color, GetAttr("bgcolor", ""));
  // Centring is expressed as auto margins on both sides; any other align value declares nothing
  // here.
  if (AsciiLowerCase(GetAttr("align", "")) == "center") {
    style.AddProperty(osid_margin_left, "auto", "", false);
    style.AddProperty(osid_margin_right, "auto", "", false);
  }
  const std::string frame = AsciiLowerCase(GetAttr("frame", ""));
  // Lists the sides to switch off, not those to keep: "above" turns off right, bottom and left, so
  // the top line is what remains. An absent or unknown frame matches no branch and leaves the
  // border style alone.
  auto none = [&](std::initializer_list<int32_t> ids) {
    for (int32_t id : ids) style.AddProperty(id, "none", "", false);
  };
  if (frame == "void")
    none({osid_border_style});
  else if (frame == "border" || frame == "box")
    style.AddProperty(osid_border_style, "solid", "", false);
  else if (frame == "hsides")
    none({osid_border_left_style, osid_border_right_style});
  else if (frame == "vsides")
    none({osid_border_top_style, osid_border_bottom_style});
  else if (frame == "above")
    none({osid_border_right_style, osid_border_bottom_style, osid_border_left_style});
  else if (frame == "below")
    none({osid_border_top_style, osid_border_right_style, osid_border_left_style});
  // Read again so that the Rules tested next fit the attributes as they are now; all three fields
  // are overwritten, so repeating it does no harm.
  ReadCellAttributes();
  if (Rules == "all" || Rules == "rows" || Rules == "cols" || Rules == "groups") {
    style.AddProperty(osid_border_collapse, "collapse", "", false);
  }
}

void TOrlixElTable::ParseAttributes() {
  // The fields are filled before the base class parses, so the cells find them whatever that step
  // does about the declared style.
  ReadCellAttributes();
  TOrlixHtmlTag::ParseAttributes();
}

void TOrlixElTable::ReadCellAttributes() {
  // Looked up in place: most tables have none of them, and no name becomes a string.
  const auto value = [this](std::string_view name) {
    // A missing attribute gives an empty string, which the cells take as not given. Only rules is
    // lower-cased; Border stays raw text.
    const auto it = Attributes.find(name);
    return it == Attributes.end() ? std::string() : it->Value;
  };
  Rules = AsciiLowerCase(value("rules"));
  CellPadding = value("cellpadding");
  Border = value("border");
}

void TOrlixElTr::MapAttributes() {
  TOrlixStyle& style = GetOwnStyleForUpdate();
  if (HasAttr("height")) SetLengthProperty(style, osid_height, GetAttr("height", ""));
  if (HasAttr("align")) SetAlignProperty(style, GetAttr("align", ""));
  if (HasAttr("valign")) style.AddProperty(osid_vertical_align, GetAttr("valign", ""), "", false);
  if (HasAttr("bgcolor")) AddTableColor(style, osid_background_color, GetAttr("bgcolor", ""));
}

void TOrlixElTd::MapAttributes() {
  TOrlixStyle& style = GetOwnStyleForUpdate();
  if (HasAttr("width")) SetNonZeroLengthProperty(style, osid_width, GetAttr("width", ""));
  if (HasAttr("height")) SetNonZeroLengthProperty(style, osid_height, GetAttr("height", ""));
  if (HasAttr("background"))
    style.AddProperty(osid_background_image, "url('" + GetAttr("background", "") + "')", "", false);
  if (HasAttr("bgcolor")) AddTableColor(style, osid_background_color, GetAttr("bgcolor", ""));
  // Tag tests before each dynamic_cast: a failed one walks the whole class tree.
  const TOrlixElement* parent = GetParent();
  const auto* row = parent && parent->GetTagId() == osid_tr ? dynamic_cast<const TOrlixElTr*>(parent) : nullptr;
  // The cell's own align wins, then its row's, then the tag's default: centre for th, left for td.
  // Since a cell declares text-align in each case, the row's value would not reach it by
  // inheritance and has to be copied here.
  if (HasAttr("align"))
    SetAlignProperty(style, GetAttr("align", ""));
  else if (row && row->HasAttr("align"))
    SetAlignProperty(style, row->GetAttr("align", ""));
  else if (TOrlixDocument* doc = GetDocument())
    // Read once for the document (as a style attribute is): every cell of a page declares it.
    doc->GetDeclarationCache().AddTo(style, GetTagName() == "th" ? "text-align:center" : "text-align:left");
  else
    style.AddProperty(osid_text_align, GetTagName() == "th" ? "center" : "left", "", false);
  if (HasAttr("valign")) style.AddProperty(osid_vertical_align, GetAttr("valign", ""), "", false);

  const TOrlixElTable* table = nullptr;
  // Stops at the nearest table, so a cell of a nested table takes nothing from the outer one.
  for (const TOrlixElement* a = parent; a && !table; a = a->GetParent()) {
    if (a->GetTagId() == osid_table) table = dynamic_cast<const TOrlixElTable*>(a);
  }
  if (!table) return;
  if (!table->CellPadding.empty()) SetPixelProperty(style, osid_padding, table->CellPadding);
  // Compared as text: "0" removes the cell's border, any other non-empty value makes it inset, and
  // an empty one declares no style.
  if (table->Border == "0")
    style.AddProperty(osid_border_style, "none", "", false);
  else if (!table->Border.empty())
    style.AddProperty(osid_border_style, "inset", "", false);
  auto solid = [&](std::initializer_list<int32_t> ids) {
    for (int32_t id : ids) style.AddProperty(id, "1px solid", "", false);
  };
  if (table->Rules == "all")
    solid({osid_border});
  else if (table->Rules == "rows")
    solid({osid_border_top, osid_border_bottom});
  else if (table->Rules == "cols")
    solid({osid_border_left, osid_border_right});
}
