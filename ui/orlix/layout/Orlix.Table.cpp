#include "ui/orlix/layout/Orlix.Table.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr float kCoordLimit = 10000000.0f;

bool IsKeyword(const TOrlixCssLength& l) { return l.IsPredefined(); }
// A width or height that is not a keyword, resolved against base: a percentage or a calc() or
// math value needs the base, a plain length is its number in px.
float Resolve(const TOrlixCssLength& l, float base) {
  if (IsPercentLength(l) || l.IsCalc() || l.IsMath()) return l.ToPx(base);
  return ClampCssFloat(l.GetValue());
}

// Keeps the smallest non-zero border: a zero border neither sets nor lowers it, so borders 2, 0, 3
// give 2 and all zeros give 0.
void KeepThinner(float& slot, float border) {
  if (border == 0) return;
  slot = slot == 0 ? border : std::min(slot, border);
}

// Empty slots are copied from this one: building each from its initialisers costs two calls.
const TOrlixTableCell& EmptySlot() {
  static const TOrlixTableCell slot;
  return slot;
}

int32_t ClampToInt(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, 0, std::numeric_limits<int32_t>::max()));
}

}  // namespace

bool IsPercentLength(const TOrlixCssLength& l) {
  return !l.IsPredefined() && !l.IsCalc() && !l.IsMath() && l.GetUnits() == cssUnitsPercentage;
}

TOrlixCssLength ClampCssLength(const TOrlixCssLength& length) {
  if (length.IsPredefined() || length.IsCalc() || length.IsMath()) return length;
  TOrlixCssLength out = length;
  if (length.GetValue() >= kCoordLimit) out.SetValue(kCoordLimit, length.GetUnits());
  if (length.GetValue() < -kCoordLimit) out.SetValue(-kCoordLimit, length.GetUnits());
  return out;
}

float RoundCoord(float x) {
  if (std::isnan(x)) return 0;
  if (x >= kCoordLimit) return kCoordLimit;
  if (x < -kCoordLimit) return -kCoordLimit;
  return std::nearbyint(x);
}

// ---- building the matrix ----

// While the matrix is built, a row never grows past the width that Finish would keep with the
// rows seen so far: a slot beyond it would be cut anyway, and without the cap a rowspan over a
// million columns would pad every following row to a million slots.
int32_t TOrlixTableGrid::RowLimit() const {
  const auto rows = static_cast<int32_t>(std::max<size_t>(1, Cells.size()));
  return std::max(1, SlotLimit / rows);
}

void TOrlixTableGrid::CutRows(int32_t limit) {
  for (auto& row : Cells) {
    if (static_cast<int32_t>(row.size()) <= limit) continue;
    for (int32_t k = 0; k < limit; ++k) {
      TOrlixTableCell& s = row[static_cast<size_t>(k)];
      if (static_cast<int64_t>(k) + s.ColSpan > limit) s.ColSpan = limit - k;
    }
    row.resize(static_cast<size_t>(limit));
    TOrlixTableCellList(row).swap(row);  // give the cut memory back
  }
  LongestRow = std::min(LongestRow, limit);
}

void TOrlixTableGrid::AddRow(TOrlixRenderItem* item, const TOrlixCssLength& heightLength, int32_t cells) {
  Cells.emplace_back();
  TOrlixTableRow row;
  row.Init(item, ClampCssLength(heightLength), 0);
  Rows.push_back(row);
  // Halving steps keep the cutting work logarithmic while the slots stay within twice the limit.
  const int32_t limit = RowLimit();
  if (LongestRow / 2 > limit) CutRows(limit);
  if (cells > 0) Cells.back().reserve(static_cast<size_t>(std::min(cells, limit)));
}

void TOrlixTableGrid::AddCell(TOrlixRenderItem* item, int32_t colSpan, int32_t rowSpan, const TOrlixMargins& borders,
                              const TOrlixCssLength& widthLength, const TOrlixCssLength& heightLength) {
  if (Cells.empty()) return;
  const int32_t allowed = SlotLimit - ExtraColumns;
  colSpan = std::max(1, std::min(colSpan, allowed));
  ExtraColumns += colSpan - 1;

  TOrlixTableCell cell;
  cell.Item = item;
  cell.ColSpan = colSpan;
  cell.RowSpan = std::max(1, rowSpan);
  cell.Borders = borders;
  cell.WidthLength = ClampCssLength(widthLength);
  cell.HeightLength = ClampCssLength(heightLength);

  const auto r = static_cast<int32_t>(Cells.size()) - 1;
  TOrlixTableCellList& l = Cells.back();
  const int32_t limit = RowLimit();
  auto c = static_cast<int32_t>(l.size());
  while (c < limit && IsCoveredByRowSpan(r, c)) ++c;
  l.resize(static_cast<size_t>(c), EmptySlot());
  if (c >= limit) return;  // beyond every column the finished matrix can keep
  cell.ColSpan = std::min(cell.ColSpan, limit - c);
  l.push_back(cell);
  l.resize(l.size() + static_cast<size_t>(cell.ColSpan - 1), EmptySlot());
  LongestRow = std::max(LongestRow, static_cast<int32_t>(l.size()));

  if (cell.RowSpan >= 2) {
    const size_t end = static_cast<size_t>(c) + static_cast<size_t>(cell.ColSpan);
    if (RowSpanEnd.size() < end) RowSpanEnd.resize(end, 0);
    const int32_t until = ClampToInt(static_cast<int64_t>(r) + cell.RowSpan);
    for (size_t j = static_cast<size_t>(c); j < end; ++j) RowSpanEnd[j] = std::max(RowSpanEnd[j], until);
  }
}

bool TOrlixTableGrid::IsCoveredByRowSpan(int32_t row, int32_t col) const {
  return col >= 0 && static_cast<size_t>(col) < RowSpanEnd.size() && row < RowSpanEnd[static_cast<size_t>(col)];
}

void TOrlixTableGrid::EndRowGroup() {
  const auto n = static_cast<int32_t>(Cells.size());
  for (int32_t& e : RowSpanEnd) e = std::min(e, n);
  for (int32_t j = GroupStart; j < n; ++j) {
    for (TOrlixTableCell& s : Cells[static_cast<size_t>(j)]) {
      if (static_cast<int64_t>(j) + s.RowSpan > n) s.RowSpan = n - j;
    }
  }
  GroupStart = n;
}

void TOrlixTableGrid::Finish() {
  RowCount = static_cast<int32_t>(Cells.size());
  ColCount = 0;
  for (const auto& row : Cells) ColCount = std::max(ColCount, static_cast<int32_t>(row.size()));
  if (RowCount > 0 && SlotLimit / RowCount < ColCount) {
    ColCount = std::max(1, SlotLimit / RowCount);
    CutRows(ColCount);
  }
  for (auto& row : Cells) row.resize(static_cast<size_t>(ColCount), EmptySlot());

  Columns.assign(static_cast<size_t>(ColCount), TOrlixTableColumn());
  for (int32_t k = 0; k < ColCount; ++k) {
    TOrlixTableColumn& col = Columns[static_cast<size_t>(k)];
    for (int32_t l = 0; l < RowCount; ++l) {
      const TOrlixTableCell& s = Cells[static_cast<size_t>(l)][static_cast<size_t>(k)];
      if (s.Item == nullptr) continue;
      KeepThinner(col.LeftBorder, s.Borders.Left);
      KeepThinner(col.RightBorder, s.Borders.Right);
      TOrlixTableRow& row = Rows[static_cast<size_t>(l)];
      KeepThinner(row.TopBorder, s.Borders.Top);
      KeepThinner(row.BottomBorder, s.Borders.Bottom);
      if (s.ColSpan <= 1 && !IsKeyword(s.WidthLength) && IsKeyword(col.WidthLength)) {
        col.WidthLength = s.WidthLength;
        col.WidthFromRow = l;
      }
    }
  }
}

// ---- sizing ----

float TOrlixTableGrid::GetColumnSize(const TOrlixTableColumn& column, TOrlixColumnSize which) {
  switch (which) {
    case csMinWidth:
      return column.MinWidth;
    case csMaxWidth:
      return column.MaxWidth;
    case csWidth:
      return column.Width;
  }
  return 0;
}

void TOrlixTableGrid::SetColumnSize(TOrlixTableColumn& column, TOrlixColumnSize which, float value) {
  switch (which) {
    case csMinWidth:
      column.MinWidth = value;
      break;
    case csMaxWidth:
      column.MaxWidth = value;
      break;
    case csWidth:
      column.Width = value;
      break;
  }
}

void TOrlixTableGrid::DistributeSpan(int32_t first, int32_t last, TOrlixColumnSize which, float amount) {
  if (!InRange(first, last) || first > last) return;
  float total = 0;
  for (int32_t i = first; i <= last; ++i) total += Columns[static_cast<size_t>(i)].MaxWidth;
  float share = amount / static_cast<float>(last - first + 1);
  float added = 0;
  for (int32_t i = first; i <= last; ++i) {
    TOrlixTableColumn& col = Columns[static_cast<size_t>(i)];
    if (total != 0) share = amount * (col.MaxWidth / total);
    added += share;
    SetColumnSize(col, which, GetColumnSize(col, which) + share);
  }
  if (added < amount) {
    TOrlixTableColumn& col = Columns[static_cast<size_t>(first)];
    SetColumnSize(col, which, GetColumnSize(col, which) + (amount - added));
  }
}

// Width to spare that only percentage columns can take goes to them in proportion to their
// percentages, so that they keep the ratio their widths set.
bool TOrlixTableGrid::GrowPercentColumns(const std::vector<int32_t>& list, float amount) {
  double total = 0;
  for (int32_t i : list) total += std::max(Columns[static_cast<size_t>(i)].WidthLength.GetValue(), 0.0f);
  if (!(total > 0)) return false;
  float added = 0;
  for (int32_t i : list) {
    TOrlixTableColumn& col = Columns[static_cast<size_t>(i)];
    const auto share = static_cast<float>(amount * (std::max(col.WidthLength.GetValue(), 0.0f) / total));
    col.Width += share;
    added += share;
  }
  // Rounding leaves the last few bits with the last column.
  Columns[static_cast<size_t>(list.back())].Width += amount - added;
  return true;
}

// Width to spare goes to the columns of a set length before the percentage columns, in
// proportion to their widths, so that the percentage columns keep their share of the table.
void TOrlixTableGrid::GrowLengthColumns(const std::vector<int32_t>& list, float amount) {
  double total = 0;
  for (int32_t i : list) total += std::max(Columns[static_cast<size_t>(i)].Width, 0.0f);
  float added = 0;
  for (int32_t i : list) {
    TOrlixTableColumn& col = Columns[static_cast<size_t>(i)];
    const double part = total > 0 ? std::max(col.Width, 0.0f) / total : 1.0 / double(list.size());
    const auto share = static_cast<float>(amount * part);
    col.Width += share;
    added += share;
  }
  // Rounding leaves the last few bits with the last column.
  Columns[static_cast<size_t>(list.back())].Width += amount - added;
}

void TOrlixTableGrid::DistributeWidth(int32_t first, int32_t last, float amount) {
  if (!InRange(first, last) || first > last) return;
  std::vector<int32_t> list;
  for (int pass = 0; pass < 4; ++pass) {
    list.clear();
    for (int32_t i = first; i <= last; ++i) {
      const TOrlixCssLength& w = Columns[static_cast<size_t>(i)].WidthLength;
      const bool percent = IsPercentLength(w);
      if (pass == 3 || (pass == 0 && IsKeyword(w)) || (pass == 1 && !IsKeyword(w) && !percent) ||
          (pass == 2 && percent))
        list.push_back(i);
    }
    if (list.empty()) continue;
    // Only width to spare goes to columns of a set length, and it all goes to them.
    if (pass == 1) {
      if (!(amount > 0)) continue;
      GrowLengthColumns(list, amount);
      return;
    }
    if (pass == 2 && amount > 0 && GrowPercentColumns(list, amount)) return;
    float applied = 0;
    float range = 0;
    for (int32_t i : list) range += Columns[static_cast<size_t>(i)].MaxWidth - Columns[static_cast<size_t>(i)].MinWidth;
    if (range == 0) {
      Columns[static_cast<size_t>(list.back())].Width += amount;
      applied = amount;
    } else {
      for (int32_t i : list) {
        TOrlixTableColumn& col = Columns[static_cast<size_t>(i)];
        const float share = amount * (col.MaxWidth - col.MinWidth) / range;
        if (col.Width + share >= col.MinWidth) {
          col.Width += share;
          applied += share;
        } else {
          const float sign = share > 0 ? 1.0f : (share < 0 ? -1.0f : 0.0f);
          applied += (col.Width - col.MinWidth) * sign;
          col.Width = col.MinWidth;
        }
      }
      if (applied < amount && pass > 0) {
        Columns[static_cast<size_t>(list.front())].Width += amount - applied;
        applied = amount;
      }
    }
    if (applied == amount) return;
    amount -= applied;
  }
}

void TOrlixTableGrid::DistributeToAutoColumns(int32_t first, int32_t last, float amount) {
  if (!InRange(first, last) || first > last) return;
  float total = 0;
  int32_t lastAuto = -1;
  for (int32_t i = first; i <= last; ++i) {
    const TOrlixTableColumn& col = Columns[static_cast<size_t>(i)];
    if (!IsKeyword(col.WidthLength)) continue;
    total += col.MaxWidth;
    lastAuto = i;
  }
  if (lastAuto < 0 || total <= 0) {
    DistributeWidth(first, last, amount);
    return;
  }
  float added = 0;
  for (int32_t i = first; i <= last; ++i) {
    TOrlixTableColumn& col = Columns[static_cast<size_t>(i)];
    if (!IsKeyword(col.WidthLength)) continue;
    const float share = amount * col.MaxWidth / total;
    col.Width += share;
    added += share;
  }
  if (added < amount) Columns[static_cast<size_t>(lastAuto)].Width += amount - added;
}

float TOrlixTableGrid::PercentMaxWidth() const {
  float left = 100, others = 0, total = 0, most = 0;
  for (const TOrlixTableColumn& col : Columns) {
    total += col.MaxWidth;
    if (!IsPercentLength(col.WidthLength) || !(col.WidthLength.GetValue() > 0)) {
      others += col.MaxWidth;
      continue;
    }
    const float share = std::min(col.WidthLength.GetValue(), left);
    left -= share;
    if (col.MaxWidth <= 0) continue;
    if (share <= 0) return std::numeric_limits<float>::infinity();
    most = std::max(most, col.MaxWidth * 100 / share);
  }
  if (others > 0) {
    if (left <= 0) return std::numeric_limits<float>::infinity();
    most = std::max(most, others * 100 / left);
  }
  return std::max(most, total);
}

float TOrlixTableGrid::CalcColumnWidths(bool autoWidth, bool fixedLayout, float& minTotal, float& maxTotal,
                                        float available) {
  minTotal = 0;
  maxTotal = 0;
  HasPercentColumn = false;
  if (fixedLayout) {
    minTotal = maxTotal = FixedColumnWidths(available);
    return maxTotal;
  }

  float autoMin = 0, autoMax = 0, sum = 0;
  for (TOrlixTableColumn& col : Columns) {
    minTotal += col.MinWidth;
    maxTotal += col.MaxWidth;
    if (IsKeyword(col.WidthLength)) {
      col.Width = col.MinWidth;
      autoMax += col.MaxWidth;
      autoMin += col.MinWidth;
    } else {
      // A column of a set length is as wide as its cells ask (their paddings and borders added).
      const bool percent = IsPercentLength(col.WidthLength);
      if (percent) HasPercentColumn = true;
      col.Width = std::max(Resolve(col.WidthLength, available), percent ? col.MinWidth : col.MaxWidth);
    }
    sum += col.Width;
  }
  if (sum == available) return sum;
  if (sum > available) return ShrinkColumnsToRoom(available);

  if (available < sum - autoMin + autoMax) {
    DistributeWidth(0, ColCount - 1, available - sum);
  } else {
    sum = 0;
    for (TOrlixTableColumn& col : Columns) {
      if (IsKeyword(col.WidthLength)) col.Width = col.MaxWidth;
      sum += col.Width;
    }
    if (sum == available || (autoWidth && !HasPercentColumn)) return sum;
    DistributeToAutoColumns(0, ColCount - 1, available - sum);
  }
  sum = 0;
  for (const TOrlixTableColumn& col : Columns) sum += col.Width;
  return sum;
}

// A column of a set length takes the border box of the cell that sets it (CellEdges: that cell's
// paddings and borders, when its width is its content box's), however narrow the table. A
// percentage column takes its share of the room and those edges too, but the percentage columns
// together no more than what the columns of a set length leave: there their shares are cut in
// proportion, their edges kept. The auto columns share what is left; without them, width to spare
// goes to the columns of a set length in proportion to their widths, else to the percentage ones.
// A column's col element gives the whole column's width (no cell's edges are added). The table
// is never narrower than its columns of a set length.
float TOrlixTableGrid::FixedColumnWidths(float available) {
  std::vector<int32_t> lengths, percents;
  double lengthSum = 0, percentSum = 0, percentEdges = 0;
  int32_t autoCount = 0;
  for (size_t i = 0; i < Columns.size(); ++i) {
    TOrlixTableColumn& col = Columns[i];
    if (IsKeyword(col.WidthLength)) {
      col.Width = 0;
      ++autoCount;
      continue;
    }
    col.Width = static_cast<float>(double(std::max(Resolve(col.WidthLength, available), 0.0f)) + col.CellEdges);
    if (IsPercentLength(col.WidthLength)) {
      HasPercentColumn = true;
      percents.push_back(static_cast<int32_t>(i));
      percentSum += col.Width;
      percentEdges += col.CellEdges;
    } else {
      lengths.push_back(static_cast<int32_t>(i));
      lengthSum += col.Width;
    }
  }
  double left = std::max(double(available) - lengthSum, 0.0);
  if (percentSum > left) {
    const double shares = percentSum - percentEdges;
    const double part = shares > 0 ? std::max(left - percentEdges, 0.0) / shares : 0;
    percentSum = 0;
    for (int32_t i : percents) {
      TOrlixTableColumn& col = Columns[static_cast<size_t>(i)];
      col.Width = static_cast<float>(col.CellEdges + (double(col.Width) - col.CellEdges) * part);
      percentSum += col.Width;
    }
  }
  left = std::max(left - percentSum, 0.0);
  if (left > 0) {
    if (autoCount > 0) {
      const auto each = static_cast<float>(left / autoCount);
      for (TOrlixTableColumn& col : Columns) {
        if (IsKeyword(col.WidthLength)) col.Width = each;
      }
    } else if (!lengths.empty()) {
      GrowLengthColumns(lengths, static_cast<float>(left));
    } else if (!percents.empty()) {
      GrowLengthColumns(percents, static_cast<float>(left));
    }
  }
  double sum = 0;
  for (const TOrlixTableColumn& col : Columns) sum += col.Width;
  return std::max(available, static_cast<float>(sum));
}

// The columns are wider than the room. Three layouts bound the widths: every column at its
// minimum; the percentage columns at their percentages (taken in column order up to 100 % in
// all) and the others at their minimum; and, on top of that, the columns of a set length at that
// length. The room falls between two of them, and the columns that differ between those two take
// the same fraction of their difference: the percentage columns before the columns of a set length
// give up width, and a column never goes below its minimum.
float TOrlixTableGrid::ShrinkColumnsToRoom(float available) {
  double least = 0, percents = 0, lengths = 0;
  std::vector<float> percentWidth(Columns.size(), 0);
  float left = 100;
  for (size_t i = 0; i < Columns.size(); ++i) {
    const TOrlixTableColumn& col = Columns[i];
    least += col.MinWidth;
    if (IsPercentLength(col.WidthLength)) {
      const float share = std::clamp(col.WidthLength.GetValue(), 0.0f, left);
      left -= share;
      percentWidth[i] = std::max(available * share / 100, col.MinWidth);
      percents += percentWidth[i] - col.MinWidth;
    } else if (!IsKeyword(col.WidthLength)) {
      lengths += std::max(col.Width - col.MinWidth, 0.0f);
    }
  }
  const double room = available;
  const double toPercents = room <= least ? 0 : std::min(room - least, percents);
  const double toLengths = room <= least + percents ? 0 : std::min(room - least - percents, lengths);
  const double percentPart = percents > 0 ? toPercents / percents : 0;
  const double lengthPart = lengths > 0 ? toLengths / lengths : 0;
  double sum = 0;
  for (size_t i = 0; i < Columns.size(); ++i) {
    TOrlixTableColumn& col = Columns[i];
    float width = col.MinWidth;
    if (IsPercentLength(col.WidthLength)) {
      width = static_cast<float>(col.MinWidth + (percentWidth[i] - col.MinWidth) * percentPart);
    } else if (!IsKeyword(col.WidthLength)) {
      width = static_cast<float>(col.MinWidth + std::max(col.Width - col.MinWidth, 0.0f) * lengthPart);
    }
    col.Width = width;
    sum += width;
  }
  // Percentages cut down to 100 % may leave room that no layout above fills.
  if (sum < room) {
    DistributeWidth(0, ColCount - 1, static_cast<float>(room - sum));
    sum = room;
  }
  return static_cast<float>(sum);
}

void TOrlixTableGrid::PlaceColumns(const TOrlixMargins& tableBorders, bool separate, float spacingX) {
  if (separate) {
    float x = spacingX;
    for (TOrlixTableColumn& col : Columns) {
      col.Left = RoundCoord(x);
      x += col.Width;
      col.Right = RoundCoord(x);
      x += spacingX;
    }
    return;
  }
  float x = Columns.empty() ? 0 : -std::min(Columns[0].LeftBorder, tableBorders.Left);
  for (size_t i = 0; i < Columns.size(); ++i) {
    if (i > 0) x -= std::min(Columns[i].LeftBorder, Columns[i - 1].RightBorder);
    Columns[i].Left = RoundCoord(x);
    x += Columns[i].Width;
    Columns[i].Right = RoundCoord(x);
  }
}

void TOrlixTableGrid::PlaceRows(const TOrlixMargins& tableBorders, bool separate, float spacingY) {
  // Each edge is the whole pixel nearest to where the rows' heights put it, so that rounding does
  // not add up over rows of fractional heights.
  if (separate) {
    double y = spacingY;
    for (TOrlixTableRow& row : Rows) {
      row.Top = RoundCoord(static_cast<float>(y));
      y += row.Height;
      row.Bottom = RoundCoord(static_cast<float>(y));
      y += spacingY;
    }
    return;
  }
  double y = Rows.empty() ? 0 : -std::min(Rows[0].TopBorder, tableBorders.Top);
  for (size_t i = 0; i < Rows.size(); ++i) {
    if (i > 0) y -= std::min(Rows[i].TopBorder, Rows[i - 1].BottomBorder);
    Rows[i].Top = RoundCoord(static_cast<float>(y));
    y += Rows[i].Height;
    Rows[i].Bottom = RoundCoord(static_cast<float>(y));
  }
}

void TOrlixTableGrid::DistributeHeight(float height) {
  float sum = 0;
  for (TOrlixTableRow& row : Rows) {
    const TOrlixCssLength& h = row.HeightLength;
    if (!IsKeyword(h) && !IsPercentLength(h)) row.Height = std::max(row.Height, Resolve(h, 0));
    row.MinHeight = row.Height;
    sum += row.Height;
  }
  if (height <= sum) return;
  float rest = height - sum;
  int32_t autoRows = 0;
  for (TOrlixTableRow& row : Rows) {
    if (IsPercentLength(row.HeightLength)) {
      row.Height = std::max(row.HeightLength.ToPx(height), row.MinHeight);
      rest -= row.Height - row.MinHeight;
      if (rest <= 0) break;
    } else if (IsKeyword(row.HeightLength)) {
      ++autoRows;
    }
  }
  if (rest > 0) {
    if (autoRows == 0) {
      if (Rows.empty()) return;
      const float each = rest / static_cast<float>(Rows.size());
      for (TOrlixTableRow& row : Rows) row.Height += each;
    } else {
      const float each = rest / static_cast<float>(autoRows);
      for (TOrlixTableRow& row : Rows) {
        if (IsKeyword(row.HeightLength)) row.Height += each;
      }
    }
    return;
  }
  float over = -rest;
  for (auto it = Rows.rbegin(); it != Rows.rend() && over > 0; ++it) {
    if (it->Height <= it->MinHeight) continue;
    const float give = std::min(over, it->Height - it->MinHeight);
    it->Height -= give;
    over -= give;
  }
}
