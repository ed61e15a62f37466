// The file group of built-ins: binary and text files, the file system and
// file names, parameters and environment, INI files, HTTP requests, JSON,
// unzipping and CSV.
#include "Function/Function_Services.h"

#include "Code/Code_Arguments.h"
#include "Code/Code_Function.h"
#include "Code/Code_Value.h"
#include "Function/Function_CSV.h"
#include "Function/File_Http_Builtins.h"
#include "Function/File_Ini_Builtins.h"
#include "Function/File_System_Builtins.h"
#include "Function/File_Text_Builtins.h"
#include "IO/IO_FileHandles.h"
#include "Function/Json_Builtins.h"
#include "IO/Zip_Extract.h"

namespace {
// Passes the first argument and then the second to ZipUnzip, and gives the script its return value
// as a real. It sits ahead of the table because the table takes its address.
void F_ZipUnzip(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, ZipUnzip(BRGetString(args, argc, 0), BRGetString(args, argc, 1)));
}

// Each row ties the name a script uses to its handler and the number of arguments. That number has
// to agree with what the handler reads: http_request has 4 and F_HttpRequest reads args 0 to 3,
// while zip_unzip has 2 and F_ZipUnzip reads 0 and 1. The names are plain text, so a misspelt one
// still compiles. A new row also needs its handler declared above, with the common signature.
const BuiltinBinding kFileBuiltins[] = {
    {"file_bin_open", F_FileBinOpen, 2},
    {"file_bin_rewrite", F_FileBinRewrite, 1},
    {"file_bin_close", F_FileBinClose, 1},
    {"file_bin_position", F_FileBinPosition, 1},
    {"file_bin_size", F_FileBinSize, 1},
    {"file_bin_seek", F_FileBinSeek, 2},
    {"file_bin_read_byte", F_FileBinReadByte, 1},
    {"file_bin_write_byte", F_FileBinWriteByte, 2},
    {"file_text_open_from_string", F_FileTextOpenFromString, 1},
    {"file_text_open_read", F_FileTextOpenRead, 1},
    {"file_text_open_write", F_FileTextOpenWrite, 1},
    {"file_text_open_append", F_FileTextOpenAppend, 1},
    {"file_text_close", F_FileTextClose, 1},
    {"file_text_read_string", F_FileTextReadString, 1},
    {"file_text_read_real", F_FileTextReadReal, 1},
    {"file_text_readln", F_FileTextReadln, 1},
    {"file_text_eof", F_FileTextEof, 1},
    {"file_text_eoln", F_FileTextEoln, 1},
    {"file_text_write_string", F_FileTextWriteString, 2},
    {"file_text_write_real", F_FileTextWriteReal, 2},
    {"file_text_writeln", F_FileTextWriteln, 1},
    {"file_exists", F_FileExists, 1},
    {"file_delete", F_FileDelete, 1},
    {"file_rename", F_FileRename, 2},
    {"file_copy", F_FileCopy, 2},
    {"directory_exists", F_DirectoryExists, 1},
    {"directory_create", F_DirectoryCreate, 1},
    {"directory_destroy", F_DirectoryDestroy, 1},
    {"file_find_first", F_FileFindFirst, 2},
    {"file_find_next", F_FileFindNext, 0},
    {"file_find_close", F_FileFindClose, 0},
    {"file_attributes", F_FileAttributes, 2},
    {"filename_name", F_FilenameName, 1},
    {"filename_path", F_FilenamePath, 1},
    {"filename_dir", F_FilenameDir, 1},
    {"filename_drive", F_FilenameDrive, 1},
    {"filename_ext", F_FilenameExt, 1},
    {"filename_change_ext", F_FilenameChangeExt, 2},
    {"parameter_count", F_ParameterCount, 0},
    {"parameter_string", F_ParameterString, 1},
    {"environment_get_variable", F_EnvironmentGetVariable, 1},
    {"ini_open_from_string", F_IniOpenFromString, 1},
    {"ini_open", F_IniOpen, 1},
    {"ini_close", F_IniClose, 0},
    {"ini_read_string", F_IniReadString, 3},
    {"ini_read_real", F_IniReadReal, 3},
    {"ini_write_string", F_IniWriteString, 3},
    {"ini_write_real", F_IniWriteReal, 3},
    {"ini_key_exists", F_IniKeyExists, 2},
    {"ini_section_exists", F_IniSectionExists, 1},
    {"ini_key_delete", F_IniKeyDelete, 2},
    {"ini_section_delete", F_IniSectionDelete, 1},
    {"http_post_string", F_HttpPostString, 2},
    {"http_get", F_HttpGet, 1},
    {"http_get_file", F_HttpGetFile, 2},
    {"http_request", F_HttpRequest, 4},
    {"http_get_request_crossorigin", F_HttpGetRequestCrossorigin, 0},
    {"http_set_request_crossorigin", F_HttpSetRequestCrossorigin, 1},
    {"json_encode", F_JsonEncode, 1},
    {"json_decode", F_JsonDecode, 1},
    {"json_stringify", F_JsonStringify, 1},
    {"json_parse", F_JsonParse, 1},
    {"zip_unzip", F_ZipUnzip, 2},
    {"load_csv", F_LoadCSV, 1},
};
} // namespace

// The one function here visible to other sources; the table and F_ZipUnzip are local to this one.
// Calling it again would repeat the handle reset as well as the registration.
void RegisterFileFunctions()
{
    // Runs before the names are registered, so the handle reset is done by the time this call
    // makes the file functions available.
    FileHandles_Reset();
    // The table goes in without a count or an end marker, so it has to be passed as the array
    // itself; through a pointer its length would be lost. Rows can therefore be added or removed
    // with no other number to update.
    RegisterBuiltinTable(kFileBuiltins);
}
