; The Windows installer: one player's install, with no administrator rights,
; under %LOCALAPPDATA%\Programs, and a Start-menu entry that starts the finder
; in Documents\Ostrel Finder, since the finder keeps background.png and
; results.dat in its working folder. The uninstaller removes the files it
; installed and nothing of the player's.
; Built by the ostrel-installer target, which passes VERSION, VERSION4 (the
; four numbers Windows shows), STAGE (the installed tree), LISTS (the file
; lists list-files.cmake writes), ICON, LICENSE and OUTFILE.

Unicode true
; Debian's default stub is 32-bit, which a 64-bit-only Windows cannot start.
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

!include MUI2.nsh
!include FileFunc.nsh
!include LogicLib.nsh
!include WinMessages.nsh

!define NAME "Ostrel Finder"
!define PUBLISHER "Ostrel Finder developers"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\OstrelFinder"
; The finder's main window, whatever state it is in.
!define FINDER_TITLE "Ostrel Finder build 13-10-21"
!define WORK_DIR "$DOCUMENTS\${NAME}"
!define SHORTCUT "$SMPROGRAMS\${NAME}.lnk"

Name "${NAME}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${NAME}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"

VIProductVersion "${VERSION4}"
VIFileVersion "${VERSION4}"
VIAddVersionKey "ProductName" "${NAME}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "LegalCopyright" "Copyright ${PUBLISHER}, MIT license"
VIAddVersionKey "FileDescription" "${NAME} ${VERSION} setup"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_FUNCTION StartFinder
!insertmacro MUI_PAGE_LICENSE "${LICENSE}"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; A running finder holds its files: it is asked to close as its window's
; close button does, its instructions box first if that is up, and the player
; is asked while it still runs. Silent runs give up.
!macro CLOSE_FINDER un
; $R1 = 1 while the installed finder runs: a running program cannot be opened
; for writing.
Function ${un}FinderRuns
    StrCpy $R1 0
    ${If} ${FileExists} "$INSTDIR\ostrel-finder.exe"
        ClearErrors
        FileOpen $2 "$INSTDIR\ostrel-finder.exe" a
        ${If} ${Errors}
            StrCpy $R1 1
        ${Else}
            FileClose $2
        ${EndIf}
    ${EndIf}
FunctionEnd

; Sends WM_CLOSE to window $0 if the installed finder shows it.
Function ${un}CloseIfFinders
    ${If} $0 P<> 0
        System::Call 'user32::GetWindowThreadProcessId(p r0, *i .r3)'
        System::Call 'kernel32::OpenProcess(i 0x1000, i 0, i r3) p .r4'
        ${If} $4 P<> 0
            System::Call 'kernel32::QueryFullProcessImageNameW(p r4, i 0, w .r5, *i ${NSIS_MAX_STRLEN})'
            System::Call 'kernel32::CloseHandle(p r4)'
            ${If} $5 == "$INSTDIR\ostrel-finder.exe"
                SendMessage $0 ${WM_CLOSE} 0 0 /TIMEOUT=2000
            ${EndIf}
        ${EndIf}
    ${EndIf}
FunctionEnd

Function ${un}CloseFinder
    StrCpy $1 0
    ${Do}
        Call ${un}FinderRuns
        ${IfThen} $R1 = 0 ${|} ${ExitDo} ${|}
        ; Once a second, for 10 seconds.
        IntOp $2 $1 % 10
        ${If} $2 = 0
            FindWindow $0 "" "${FINDER_TITLE}"
            Call ${un}CloseIfFinders
            FindWindow $0 "" "${NAME}"
            Call ${un}CloseIfFinders
        ${EndIf}
        Sleep 100
        IntOp $1 $1 + 1
        ${If} $1 >= 100
            MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
                "${NAME} is still running. Close it, then press Retry." /SD IDCANCEL IDRETRY +2
            Abort
            StrCpy $1 0
        ${EndIf}
    ${Loop}
FunctionEnd
!macroend
!insertmacro CLOSE_FINDER ""
!insertmacro CLOSE_FINDER "un."

Function StartFinder
    SetOutPath "${WORK_DIR}"
    Exec '"$INSTDIR\ostrel-finder.exe"'
FunctionEnd

Section
    SetShellVarContext current
    Call CloseFinder
    !include "${LISTS}\files.nsh"
    WriteUninstaller "$INSTDIR\uninstall.exe"

    ; The shortcut's "Start in" is the folder set last.
    CreateDirectory "${WORK_DIR}"
    SetOutPath "${WORK_DIR}"
    CreateShortcut "${SHORTCUT}" "$INSTDIR\ostrel-finder.exe" "" "$INSTDIR\ostrel-finder.exe" 0

    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${NAME}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\ostrel-finder.exe,0"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section "Uninstall"
    SetShellVarContext current
    Call un.CloseFinder
    Delete "${SHORTCUT}"
    !include "${LISTS}\unfiles.nsh"
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"
    ; The working folder goes only when the player left nothing in it.
    RMDir "${WORK_DIR}"
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
