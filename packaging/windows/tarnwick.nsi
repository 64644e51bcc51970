; The per-user installer of the Windows agent. scripts/package-windows passes
; VERSION, EXE (tarnwick.exe), LOADER (WebView2Loader.dll), ICON and OUTFILE.
; The agent runs on 64-bit Windows only; so does its installer.
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user

!define APPNAME "Tarnwick"
!define APPID "com.tarnwick.desktop"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APPNAME}"

Name "${APPNAME}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${APPNAME}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${APPNAME} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "Tarnwick for Windows"
VIAddVersionKey "FileDescription" "Tarnwick for Windows installer"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "CompanyName" "Tarnwick"
VIAddVersionKey "LegalCopyright" "Tarnwick"

!include "MUI2.nsh"
!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_FINISHPAGE_RUN "$INSTDIR\tarnwick.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Start Tarnwick now"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; A running agent holds its executable open: end this user's copy first.
!macro StopAgent
  ReadEnvStr $0 "USERNAME"
  nsExec::Exec '"$SYSDIR\taskkill.exe" /F /IM tarnwick.exe /FI "USERNAME eq $0"'
  Pop $0
  Sleep 500
!macroend

Section "Tarnwick"
  !insertmacro StopAgent
  SetOutPath "$INSTDIR"
  File "/oname=tarnwick.exe" "${EXE}"
  File "/oname=WebView2Loader.dll" "${LOADER}"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortcut "$SMPROGRAMS\${APPNAME}.lnk" "$INSTDIR\tarnwick.exe" "" "$INSTDIR\tarnwick.exe" 0 \
    SW_SHOWNORMAL "" "Your Tarnwick monitors in the Windows tray"
  ; Toasts need the shortcut to carry the AppUserModelID and the toast
  ; activator, which NSIS cannot write: the agent does it and exits. Should it
  ; fail, the agent tries again at each start.
  ClearErrors
  ExecWait '"$INSTDIR\tarnwick.exe" --register-shortcut "$SMPROGRAMS\${APPNAME}.lnk"' $0
  IfErrors +2
  StrCmp $0 "0" +2
  DetailPrint "The Start-menu shortcut could not be prepared for notifications (the agent retries at start)."

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${APPNAME}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Tarnwick"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\tarnwick.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  !insertmacro StopAgent
  Delete "$SMPROGRAMS\${APPNAME}.lnk"
  Delete "$INSTDIR\tarnwick.exe"
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"

  ; What the agent registered: the start with Windows, the toast sender and its activator.
  DeleteRegValue HKCU "Software\Microsoft\Windows\CurrentVersion\Run" "tarnwick"
  DeleteRegValue HKCU "Software\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved\Run" "tarnwick"
  ReadRegStr $1 HKCU "Software\Classes\AppUserModelId\${APPID}" "CustomActivator"
  StrCmp $1 "" +2
  DeleteRegKey HKCU "Software\Classes\CLSID\$1"
  DeleteRegKey HKCU "Software\Classes\AppUserModelId\${APPID}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ; The session and the settings in %APPDATA%\Tarnwick stay, as the user's data.
SectionEnd
