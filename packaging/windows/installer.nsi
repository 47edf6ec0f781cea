; The installer for players who expect one: for the current user alone, no administrator.
; tools/windows.sh passes VERSION, FILES (the staged files' lists), ICON and OUTFILE.
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user

!include "MUI2.nsh"

!define KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\yubisokukei"
!include "${FILES}"

Name "指速計"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\yubisokukei"
InstallDirRegKey HKCU "${KEY}" "InstallLocation"
BrandingText "指速計 ${VERSION}"

VIProductVersion "${VERSION}.0.0"
VIAddVersionKey /LANG=1041 "ProductName" "指速計"
VIAddVersionKey /LANG=1041 "FileDescription" "指速計 セットアップ"
VIAddVersionKey /LANG=1041 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1041 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1041 "LegalCopyright" "© 2026 指速計 developers (MIT License)"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\yubisokukei.exe"
!define MUI_FINISHPAGE_RUN_TEXT "指速計を起動する"

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Japanese"

Section "指速計"
    SetShellVarContext current
    SetOutPath "$INSTDIR"
    !insertmacro InstallFiles
    WriteUninstaller "$INSTDIR\uninstall.exe"
    CreateShortCut "$SMPROGRAMS\指速計.lnk" "$INSTDIR\yubisokukei.exe" "" "$INSTDIR\yubisokukei.exe" 0

    WriteRegStr HKCU "${KEY}" "DisplayName" "指速計"
    WriteRegStr HKCU "${KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKCU "${KEY}" "DisplayIcon" "$INSTDIR\yubisokukei.exe"
    WriteRegStr HKCU "${KEY}" "Publisher" "指速計 developers"
    WriteRegStr HKCU "${KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKCU "${KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKCU "${KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${KEY}" "NoRepair" 1
SectionEnd

; Only what the installer put there goes: the player's kiroku.dat, and so the folder that
; holds it, stay.
Section "Uninstall"
    SetShellVarContext current
    Delete "$SMPROGRAMS\指速計.lnk"
    !insertmacro UninstallFiles
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"
    DeleteRegKey HKCU "${KEY}"
SectionEnd
