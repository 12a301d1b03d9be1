#pragma once
// The CSV functions of the "corvel" table: LoadCSVtoTable (also bound as
// CreateCSV), LoadCSVtoArray and SaveCSV. Every failure is a false result,
// never a script error. They run on the thread that runs scripts.
//
// Header rows, both optional and at the top: a "key" row naming the columns
// and a "type" row giving their types by first letter (b bool, f float,
// h "0x" hex integer, i integer, anything else string). Rows become arrays of
// strings without a key row, tables keyed by the column names with one.

#include "script/sqrat/sqrat.h"
#include "scripthost/script/CsvDocument.h"

namespace Corvel {

// Fill the table or array at idx of v from an already loaded document. False
// (container untouched) when idx holds the wrong type or the key and type
// rows differ in length.
bool CsvToTable(HSQUIRRELVM v, SQInteger idx, CsvDocument& doc);
bool CsvToArray(HSQUIRRELVM v, SQInteger idx, CsvDocument& doc);

bool LoadCSVtoTable(const char* path, Sqrat::Object table);
bool LoadCSVtoArray(const char* path, Sqrat::Object array);
// Writes data (a table or array) as CSV text with CR LF line ends on disk.
// Strings holding a comma are written between double quotes, so the file
// reads back as written; '"', '#' and line breaks inside strings cannot be
// represented in this format.
bool SaveCSV(const char* path, Sqrat::Object data, Sqrat::Object keys);

// Binds CreateCSV, LoadCSVtoArray, LoadCSVtoTable and SaveCSV into table.
// Called by the script system while it fills "corvel".
void RegisterCsvFunctions(HSQUIRRELVM vm, Sqrat::Table& table);

}  // namespace Corvel
