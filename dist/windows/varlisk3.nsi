; The Windows installer. scripts/windows passes VERSION, STAGE (the folder
; with the programs and their DLLs) and OUTFILE.
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!define KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Varlisk3"

Name "Varlisk3 ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Varlisk3"
InstallDirRegKey HKLM "${KEY}" "InstallLocation"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section "Varlisk3"
    SetShellVarContext all
    SetOutPath "$INSTDIR"
    File /r "${STAGE}\*.*"
    WriteUninstaller "$INSTDIR\Uninstall.exe"
    CreateDirectory "$SMPROGRAMS\Varlisk3"
    CreateShortcut "$SMPROGRAMS\Varlisk3\Varlisk3.lnk" "$INSTDIR\Varlisk3.exe"
    WriteRegStr HKLM "${KEY}" "DisplayName" "Varlisk3"
    WriteRegStr HKLM "${KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${KEY}" "Publisher" "Orvel"
    WriteRegStr HKLM "${KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${KEY}" "DisplayIcon" "$INSTDIR\Varlisk3.exe"
    WriteRegStr HKLM "${KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
    WriteRegStr HKLM "${KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
    WriteRegDWORD HKLM "${KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${KEY}" "NoRepair" 1
SectionEnd

; Only what the installer put there goes: a folder the user chose may hold
; other files. The settings in the common application-data folder stay, as
; they do across an update.
Section "Uninstall"
    SetShellVarContext all
    Delete "$SMPROGRAMS\Varlisk3\Varlisk3.lnk"
    RMDir "$SMPROGRAMS\Varlisk3"
    RMDir /r "$INSTDIR\platforms"
    RMDir /r "$INSTDIR\styles"
    RMDir /r "$INSTDIR\translations"
    Delete "$INSTDIR\*.dll"
    ; One by one as well: Wine's wildcard search has been seen to miss one.
    Delete "$INSTDIR\libwinpthread-1.dll"
    Delete "$INSTDIR\libgcc_s_seh-1.dll"
    Delete "$INSTDIR\libstdc++-6.dll"
    Delete "$INSTDIR\libmicrohttpd-12.dll"
    Delete "$INSTDIR\Varlisk3.exe"
    Delete "$INSTDIR\varlisk3-cli.exe"
    Delete "$INSTDIR\qt.conf"
    Delete "$INSTDIR\LICENSE.txt"
    Delete "$INSTDIR\Uninstall.exe"
    RMDir "$INSTDIR"
    DeleteRegKey HKLM "${KEY}"
    ; The per-user start with the session, if the program set it.
    DeleteRegValue HKCU "Software\Microsoft\Windows\CurrentVersion\Run" "OrvelTSEmuTast"
SectionEnd
