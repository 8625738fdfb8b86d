// Resource ids of VelmaroSetup.exe, shared by the resource script and the
// program. Each id is unique within its resource type; the types differ, so
// the program icon and the payload may both be number 1 (the shell shows the
// icon group with the lowest id, and the install run reads RCDATA 1).
#pragma once

#define IDI_VELMAROSETUP 1  // ICON: the program icon, also shown in the main window
#define IDR_DATAPACK 1      // RCDATA: DataPack.zip, the whole payload
#define IDV_VERSIONINFO 1   // VERSIONINFO
#define IDM_MANIFEST 1      // RT_MANIFEST: the process manifest
