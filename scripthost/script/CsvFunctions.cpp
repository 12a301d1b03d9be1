/*
 * Connects CsvDocument to Squirrel: it loads CSV files into script tables or arrays, writes script
 * tables or arrays back out as CSV text, and registers these as script functions. Loading goes
 * through ReadHeader, which consumes optional "key" and "type" rows, then PushRowValue, which
 * turns the cells after a row's first into an array of strings or into a table keyed by the header
 * names, each value converted by its type letter. CsvToTable keys each row by its first cell, as a
 * string or, when the first data cell is all digits, as an integer; CsvToArray appends rows in
 * order. SaveCSV writes one CRLF-ended line per entry, optionally after a key row, and every
 * function restores the stack top it found.
 */
#include "scripthost/script/CsvFunctions.h"

#include <cstdio>
#include <string>
#include <vector>

#include "platform/files/FileWriter.h"

namespace Corvel {
namespace {

// Only a is folded to lower case, so b must be given in lower case; "KEY" and "Key" both match
// "key".
bool EqualsNoCase(const std::string& a, const char* b) {
  std::size_t i = 0;
  for (; i < a.size() && b[i]; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (x != y) return false;
  }
  return i == a.size() && !b[i];
}

// An empty string passes, so an empty first data cell sends CsvToTable down the integer-key path.
bool AllDigits(const std::string& s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

struct Header {
  std::vector<std::string> keys;
  std::vector<std::string> types;
  std::string first;  // the first data row's first cell
};

// Reads up to three rows that start with "key" or "type" in any case, each name list ending at the
// first empty cell; a second "key" row appends to the same list. Fails only when both lists exist
// with different lengths.
bool ReadHeader(CsvDocument& doc, Header& h) {
  doc.Rewind();
  int i = 0;
  for (; i < 3; ++i) {
    h.first = doc.ReadString();
    std::vector<std::string>* list = nullptr;
    if (EqualsNoCase(h.first, "key")) {
      list = &h.keys;
    } else if (EqualsNoCase(h.first, "type")) {
      list = &h.types;
    } else {
      break;
    }
    for (std::string name = doc.ReadString(); !name.empty(); name = doc.ReadString()) list->push_back(name);
    doc.NextRow();
  }
  // After three header rows the next row is data all the same: take its
  // first cell as the key, like any other data row.
  if (i == 3) h.first = doc.ReadString();
  return h.keys.empty() || h.types.empty() || h.keys.size() == h.types.size();
}

// The type's first letter decides: "bool" gives true only for a cell starting with 't', so "true"
// is true and "TRUE" false; an absent or unknown type keeps the string.
void PushCell(HSQUIRRELVM v, const std::string& cell, const std::string* type) {
  switch (type && !type->empty() ? (*type)[0] : '\0') {
    case 'b':
      sq_pushbool(v, !cell.empty() && cell[0] == 't');
      break;
    case 'f':
      sq_pushfloat(v, CsvToFloat(cell));
      break;
    case 'h':
      sq_pushinteger(v, CsvHexToInt(cell));
      break;
    case 'i':
      sq_pushinteger(v, CsvToInt(cell));
      break;
    default:
      sq_pushstring(v, cell.data(), SQInteger(cell.size()));
  }
}

// Pushes the value of the current row from the cells after its first.
void PushRowValue(HSQUIRRELVM v, CsvDocument& doc, const Header& h) {
  if (h.keys.empty()) {
    const std::size_t cells = doc.CellCount();
    // The first cell was already read as the key, so a row of 4 cells gives an array of 3.
    const SQInteger n = cells > 0 ? SQInteger(cells - 1) : 0;
    sq_newarray(v, 0);
    for (SQInteger i = 0; i < n; ++i) {
      const std::string cell = doc.ReadString();
      sq_pushstring(v, cell.data(), SQInteger(cell.size()));
      sq_arrayappend(v, -2);
    }
    return;
  }
  sq_newtable(v);
  // Cells missing from a short row read as "", which becomes 0, false or "" by type; types line up
  // with keys by index, as ReadHeader ensures.
  for (std::size_t i = 0; i < h.keys.size(); ++i) {
    sq_pushstring(v, h.keys[i].data(), SQInteger(h.keys[i].size()));
    PushCell(v, doc.ReadString(), h.types.empty() ? nullptr : &h.types[i]);
    sq_rawset(v, -3);
  }
}

// Stores the value on top (popped) under the key pushed below it.
void StoreRow(HSQUIRRELVM v, SQInteger table) { sq_rawset(v, table); }

}  // namespace

bool CsvToTable(HSQUIRRELVM v, SQInteger idx, CsvDocument& doc) {
  // Made absolute because the pushes below would shift a negative index.
  idx = Sqrat::AbsoluteIndex(v, idx);
  if (sq_gettype(v, idx) != OT_TABLE) return false;
  Header h;
  if (!ReadHeader(doc, h)) return false;
  const SQInteger top = sq_gettop(v);
  if (!AllDigits(h.first)) {
    for (;;) {
      // Rows with an empty first cell are skipped, and a repeated key overwrites the earlier row's
      // value.
      if (!h.first.empty()) {
        sq_pushstring(v, h.first.data(), SQInteger(h.first.size()));
        PushRowValue(v, doc, h);
        StoreRow(v, idx);
      }
      if (!doc.NextRow()) break;
      h.first = doc.ReadString();
    }
  } else {
    // Without a key row there is no row value when there is no data row.
    if (!doc.AtEnd() || !h.keys.empty()) {
      // The first row's key comes from CsvToInt, so an empty first cell here gives key 0.
      sq_pushinteger(v, CsvToInt(h.first));
      PushRowValue(v, doc, h);
      StoreRow(v, idx);
    }
    while (doc.NextRow()) {
      int key = 0;
      // Later rows whose first cell is empty are skipped rather than keyed 0.
      if (!doc.ReadIntIfPresent(key)) continue;
      sq_pushinteger(v, key);
      PushRowValue(v, doc, h);
      StoreRow(v, idx);
    }
  }
  sq_settop(v, top);
  return true;
}

bool CsvToArray(HSQUIRRELVM v, SQInteger idx, CsvDocument& doc) {
  idx = Sqrat::AbsoluteIndex(v, idx);
  if (sq_gettype(v, idx) != OT_ARRAY) return false;
  Header h;
  if (!ReadHeader(doc, h)) return false;
  const SQInteger top = sq_gettop(v);
  // Existing elements are dropped, so the array holds only this file's rows; rows with an empty
  // first cell are skipped and the first cell is not part of any value.
  sq_arrayresize(v, idx, 0);
  for (;;) {
    if (!h.first.empty()) {
      PushRowValue(v, doc, h);
      sq_arrayappend(v, idx);
    }
    if (!doc.NextRow()) break;
    h.first = doc.ReadString();
  }
  sq_settop(v, top);
  return true;
}

namespace {

template <class Fill>
bool LoadInto(const char* path, const Sqrat::Object& target, SQObjectType want, Fill fill) {
  HSQUIRRELVM v = target.GetVM();
  if (!v || target.GetType() != want) return false;
  CsvDocument doc;
  if (!doc.Load(path)) return false;
  const SQInteger top = sq_gettop(v);
  target.Push();
  // The target is on top, so fill gets -1 and turns it into an absolute index itself.
  const bool ok = fill(v, -1, doc);
  sq_settop(v, top);
  return ok;
}

// The text of the value at idx; false when the type has none.
bool ValueText(HSQUIRRELVM v, SQInteger idx, std::string& out) {
  char buf[64];
  switch (sq_gettype(v, idx)) {
    case OT_BOOL: {
      SQBool b = SQFalse;
      sq_getbool(v, idx, &b);
      out = b ? "true" : "false";
      return true;
    }
    case OT_INTEGER: {
      SQInteger i = 0;
      sq_getinteger(v, idx, &i);
      std::snprintf(buf, sizeof buf, "%d", i);
      out = buf;
      return true;
    }
    case OT_FLOAT: {
      SQFloat f = 0;
      sq_getfloat(v, idx, &f);
      // Six decimals are always written: 1.5 becomes "1.500000".
      out = std::to_string(double(f));  // "%f"
      return true;
    }
    case OT_STRING: {
      const SQChar* s = nullptr;
      sq_getstring(v, idx, &s);
      out.assign(s, std::size_t(sq_getsize(v, idx)));
      // Unquoted, a comma would split the cell when the file is read back.
      if (out.find(',') != std::string::npos) out = '"' + out + '"';
      return true;
    }
    default:
      out.clear();
      return false;
  }
}

}  // namespace

bool LoadCSVtoTable(const char* path, Sqrat::Object table) { return LoadInto(path, table, OT_TABLE, &CsvToTable); }

bool LoadCSVtoArray(const char* path, Sqrat::Object array) { return LoadInto(path, array, OT_ARRAY, &CsvToArray); }

bool SaveCSV(const char* path, Sqrat::Object data, Sqrat::Object keys) {
  HSQUIRRELVM v = data.GetVM();
  if (!v || !path || (data.GetType() != OT_TABLE && data.GetType() != OT_ARRAY)) return false;
  QV4::FileWriter writer;
  if (!writer.Open(path)) return false;
  const SQInteger top = sq_gettop(v);
  bool ok = true;
  // After the first failed write nothing more is written, and the failure is what SaveCSV returns.
  auto write = [&](const std::string& line) {
    if (ok && !line.empty()) ok = writer.Write(line.data(), std::uint32_t(line.size()));
  };

  std::vector<std::string> columns;
  bool haveColumns = false;
  // Each entry of keys becomes a quoted column name, with non-strings turned into text and
  // unsupported types giving an empty name; an empty keys array still writes a lone "key" line but
  // leaves the value rows on the array path.
  if (keys.GetVM() && keys.GetType() == OT_ARRAY) {
    std::string line = "\"key\"";
    keys.Push();
    sq_pushnull(v);
    while (SQ_SUCCEEDED(sq_next(v, -2))) {
      std::string name;
      if (sq_gettype(v, -1) == OT_STRING) {
        const SQChar* text = nullptr;
        sq_getstring(v, -1, &text);
        name.assign(text, std::size_t(sq_getsize(v, -1)));
      } else {
        ValueText(v, -1, name);
      }
      line += ",\"" + name + "\"";
      columns.push_back(name);
      sq_pop(v, 2);
    }
    // Drops the iterator and the keys array in one step.
    sq_settop(v, top);
    haveColumns = !columns.empty();
    write(line + "\r\n");
  }

  data.Push();
  const SQInteger container = sq_gettop(v);
  sq_pushnull(v);
  while (SQ_SUCCEEDED(sq_next(v, container))) {
    std::string line;
    const SQObjectType keyType = sq_gettype(v, -2);
    const SQObjectType valueType = sq_gettype(v, -1);
    // Only integer or string keys are written, their text becoming the line's first cell.
    if (keyType == OT_INTEGER || keyType == OT_STRING) ValueText(v, -2, line);
    bool keep = keyType == OT_INTEGER || keyType == OT_STRING;
    // Without column names each value must be an array, whose elements become the cells in
    // iteration order; other entries are skipped.
    if (keep && !haveColumns) {
      keep = valueType == OT_ARRAY;
      if (keep) {
        sq_pushnull(v);
        while (SQ_SUCCEEDED(sq_next(v, -2))) {
          std::string text;
          ValueText(v, -1, text);
          line += "," + text;
          sq_pop(v, 2);
        }
        // Removes the inner iterator, leaving the outer key and value for the pop below.
        sq_pop(v, 1);
      }
    } else if (keep) {
      // With column names each value must be a table; each column is looked up by name, and a
      // missing slot gives an empty cell once the failed lookup's error is cleared.
      keep = valueType == OT_TABLE;
      for (std::size_t i = 0; keep && i < columns.size(); ++i) {
        std::string text;
        sq_pushstring(v, columns[i].data(), SQInteger(columns[i].size()));
        if (SQ_SUCCEEDED(sq_rawget(v, -2))) {
          ValueText(v, -1, text);
          sq_pop(v, 1);
        } else {
          sq_reseterror(v);
        }
        line += "," + text;
      }
    }
    if (keep) write(line + "\r\n");
    // Pops key and value but keeps the iterator that sq_next needs for the next entry.
    sq_pop(v, 2);
  }
  sq_settop(v, top);
  writer.Close();
  return ok;
}

namespace {
// The key names may be left out.
bool SaveCSVWithoutKeys(const char* path, Sqrat::Object data) { return SaveCSV(path, data, Sqrat::Object()); }
}  // namespace

void RegisterCsvFunctions(HSQUIRRELVM vm, Sqrat::Table& table) {
  // CreateCSV is another name for LoadCSVtoTable; the two SaveCSV overloads let scripts leave out
  // the key names.
  table.Func("CreateCSV", &LoadCSVtoTable);
  table.Func("LoadCSVtoArray", &LoadCSVtoArray);
  table.Func("LoadCSVtoTable", &LoadCSVtoTable);
  table.Overload("SaveCSV", &SaveCSVWithoutKeys);
  table.Overload("SaveCSV", &SaveCSV);
}

}  // namespace Corvel
