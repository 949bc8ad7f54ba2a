; The Windows installer. scripts/windows passes VERSION, BUILD (the build
; number), STAGE (the folder with the programs and their DLLs) and OUTFILE.
;
; Command line, for roll-outs to many desks:
;   Varlisk3-Setup-X.exe /S               installs silently
;   Varlisk3-Setup-X.exe /S /AUTOSTART    and starts Varlisk3 at logon for
;                                         every user of the PC
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!include MUI2.nsh
!include FileFunc.nsh
!include LogicLib.nsh

!define KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Varlisk3"
!define RUN "Software\Microsoft\Windows\CurrentVersion\Run"
; The name the program itself gives its start-at-logon entry.
!define RUN_VALUE "OrvelTSEmuTast"

Name "Varlisk3 ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Varlisk3"
InstallDirRegKey HKLM "${KEY}" "InstallLocation"
BrandingText "Varlisk3 ${VERSION}"

VIProductVersion "${VERSION}.0.${BUILD}"
VIAddVersionKey /LANG=1040 "ProductName" "Varlisk3"
VIAddVersionKey /LANG=1040 "CompanyName" "Orvel"
VIAddVersionKey /LANG=1040 "FileDescription" "Installazione di Varlisk3"
VIAddVersionKey /LANG=1040 "FileVersion" "${VERSION}.0.${BUILD}"
VIAddVersionKey /LANG=1040 "ProductVersion" "${VERSION}.0.${BUILD}"
VIAddVersionKey /LANG=1040 "LegalCopyright" "Orvel"

!define MUI_ICON "${__FILEDIR__}\varlisk3.ico"
!define MUI_UNICON "${__FILEDIR__}\varlisk3.ico"
!define MUI_ABORTWARNING
!define MUI_UNCONFIRMPAGE_TEXT_TOP "Varlisk3 verrà rimosso da questo computer. Le impostazioni in $\r$\n\
    C:\ProgramData\Orvel\ (configurazione, modelli, profili) sono conservate, per una nuova installazione."
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_FUNCTION StartUnelevated
!define MUI_FINISHPAGE_RUN_TEXT "Avvia Varlisk3"

!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Italian"

Var wasRunning

; The tray program is asked to end as its "Termina" does (its settings and
; devices closed in order); it answers once it has. Its files are locked
; while it runs, so nothing could be replaced or removed otherwise.
!macro CloseRunningProgram un
Function ${un}CloseRunning
    StrCpy $wasRunning 0
    ${If} ${FileExists} "$INSTDIR\Varlisk3.exe"
        nsExec::Exec '"$INSTDIR\Varlisk3.exe" --quit'
        Pop $0
        ${If} $0 == 0
            StrCpy $wasRunning 1
            DetailPrint "Varlisk3 in esecuzione: terminato"
        ${EndIf}
    ${EndIf}
FunctionEnd
!macroend
!insertmacro CloseRunningProgram ""
!insertmacro CloseRunningProgram "un."

; The installer runs elevated; the program must not. Explorer starts it
; with the desk user's own rights.
Function StartUnelevated
    Exec '"$WINDIR\explorer.exe" "$INSTDIR\Varlisk3.exe"'
FunctionEnd

Section "Varlisk3"
    SetShellVarContext all
    Call CloseRunning
    SetOutPath "$INSTDIR"
    File /r "${STAGE}\*.*"
    WriteUninstaller "$INSTDIR\Uninstall.exe"
    CreateDirectory "$SMPROGRAMS\Varlisk3"
    CreateShortcut "$SMPROGRAMS\Varlisk3\Varlisk3.lnk" "$INSTDIR\Varlisk3.exe" "" "$INSTDIR\Varlisk3.exe" 0
    CreateShortcut "$SMPROGRAMS\Varlisk3\Guida di Varlisk3.lnk" "$INSTDIR\guida.html"
    WriteRegStr HKLM "${KEY}" "DisplayName" "Varlisk3"
    WriteRegStr HKLM "${KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${KEY}" "Publisher" "Orvel"
    WriteRegStr HKLM "${KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${KEY}" "DisplayIcon" "$INSTDIR\Varlisk3.exe"
    WriteRegStr HKLM "${KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
    WriteRegStr HKLM "${KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
    WriteRegDWORD HKLM "${KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${KEY}" "NoRepair" 1

    ; The settings are one set per desk, shared by whoever logs on to it
    ; (the clerks of a counter take turns): every user may change them.
    ; Users (S-1-5-32-545) get modify rights, inherited by what is created
    ; inside later.
    CreateDirectory "$APPDATA\Orvel"
    CreateDirectory "$APPDATA\Orvel\Log"
    nsExec::ExecToLog 'icacls "$APPDATA\Orvel" /grant *S-1-5-32-545:(OI)(CI)M /T /C /Q'
    Pop $0

    ${GetParameters} $R0
    ClearErrors
    ${GetOptions} $R0 "/AUTOSTART" $R1
    ${IfNot} ${Errors}
        WriteRegStr HKLM "${RUN}" "${RUN_VALUE}" '"$INSTDIR\Varlisk3.exe"'
        DetailPrint "Avvio automatico all'accesso per tutti gli utenti"
    ${EndIf}

    ${If} $wasRunning == 1
    ${AndIf} ${Silent}
        Call StartUnelevated
    ${EndIf}
SectionEnd

; Only what the installer put there goes: a folder the user chose may hold
; other files. The settings in the common application-data folder stay, as
; they do across an update.
Section "Uninstall"
    SetShellVarContext all
    Call un.CloseRunning
    DetailPrint "Le impostazioni in $APPDATA\Orvel sono conservate"
    Delete "$SMPROGRAMS\Varlisk3\Varlisk3.lnk"
    Delete "$SMPROGRAMS\Varlisk3\Guida di Varlisk3.lnk"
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
    Delete "$INSTDIR\guida.html"
    Delete "$INSTDIR\anteprima.png"
    Delete "$INSTDIR\web\varlisk3.js"
    Delete "$INSTDIR\web\web-integration.md"
    Delete "$INSTDIR\web\web-demo.html"
    RMDir "$INSTDIR\web"
    Delete "$INSTDIR\Uninstall.exe"
    RMDir "$INSTDIR"
    DeleteRegKey HKLM "${KEY}"
    ; The start with the session: for every user (installed with /AUTOSTART)
    ; and per user, if the program set it.
    DeleteRegValue HKLM "${RUN}" "${RUN_VALUE}"
    DeleteRegValue HKCU "${RUN}" "${RUN_VALUE}"
SectionEnd
