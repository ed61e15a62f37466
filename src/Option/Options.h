// Game options: the option record with its defaults, the package's OPTN
// chunk in both layouts with its option constants, and the "Linux" section
// of the runner configuration file "options.ini".
#pragma once
#include <cstdint>
#include <string>
#include <vector>

class IniFile;
class PackageView;

struct COptions {
    int32_t versionMajor = 0;
    int32_t versionMinor = 0;
    bool fullscreen = false;
    bool flagA = false, flagB = false, flagC = false, flagD = false;
    int32_t windowColour = 0xFFFFFF;
    bool changeDisplayMode = false;
    int32_t displayValues[3] = {};
    bool flagE = false, flagF = false;
    int32_t valueG = 0;
    int32_t valueH = 0;
    bool flagI = false, flagJ = false;
    const char* textK = nullptr;  // inside the package image
    std::vector<std::string> constantNames;
    std::vector<std::string> constantValues;
};
extern COptions g_Options;

// Flags kept with the areas that use them (here until those areas exist).
struct OptionFlags {
    bool showCursor = true;
    int32_t scale = 100;
    bool keyFlags[6] = {true, true, true, true, true, true};
    bool flagL = true, flagM = true, flagN = true;
    bool showErrors = true;
    bool flagO = false, flagQ = false;
    bool abortOnError = false;
    bool uninitialisedValue = false;
    // Not reset by the defaults: they keep the previous package's values.
    bool flagP = false;
    bool audioGroups = false;
    uint32_t defaultDrawColour = 0;
    uint32_t drawColour = 0;
};
extern OptionFlags g_OptionFlags;

// Window-layer settings of "options.ini".
struct IniWindowSettings {
    std::string displayName;
    bool orientLandscape = false;
    bool orientLandscapeFlipped = false;
    bool orientPortrait = false;
    bool orientPortraitFlipped = false;
};
extern IniWindowSettings g_IniWindow;

// The runner configuration file as start-up read it (null when there was
// none); start-up owns it, built-ins only read it.
extern IniFile* g_OptionsIni;

// Receivers in higher areas (window, physics); unset ones do nothing, and a
// null one given to SetOptionHooks keeps that.
struct OptionHooks {
    void (*setDisplayName)(const char* name) = [](const char*) {};
    void (*setAllowedOrientations)(bool landscape, bool portrait, bool landscapeFlipped, bool portraitFlipped) =
        [](bool, bool, bool, bool) {};
};
void SetOptionHooks(const OptionHooks& hooks);

void Options_SetDefaults();
// Reads either layout; the byte-code version decides flag P.
bool OPTN_Load(PackageView& view, uint32_t offset, uint32_t length);
void ApplyLinuxIniSection(const IniFile& ini);
void Options_ForgetConstants();
void CopyIniKey(IniFile& target, const IniFile& source, const char* section, const char* key);
// Registers the OPTN reader with the package reader.
void Options_RegisterChunkReader();
