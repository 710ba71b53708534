; The Windows installer: both editions in the Start menu, firmware-cli on the PATH on request,
; inbound UDP on the programs' port let through the firewall, an uninstaller that takes all of
; it away again. Neither goes on while one of our programs runs (they hold a named mutex).
; scripts/windows-build.sh runs makensis in build/windows with -DVERSION, -DPACKAGE and
; -DOUTFILE, beside dist/ and the file lists it writes there.
;   Silent:  setup.exe /S [/ADDTOPATH] [/D=C:\Folder]    uninstall: uninstall.exe /S
;   Exit codes: 0 done, 1 canceled, 2 an error, 3 one of the programs runs. uninstall.exe
;   returns at once (it goes on from a copy of itself); to wait for it and have its exit code:
;   uninstall.exe /S _?=C:\Folder, then delete C:\Folder\uninstall.exe and the folder.
Target amd64-unicode ; a 64-bit installer for 64-bit programs (and for a wine without 32-bit support)
!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"
!include "StrFunc.nsh"
${StrStr}
${UnStrRep}

!define NAME "Fixture Firmware Tools"
!define PUBLISHER "The fixture firmware tools team"
!define PORT 6234
; The programs that wait for devices' datagrams: each has a firewall rule of this name.
!define RULE "Fixture Firmware Tools"
!define RUNNING_MUTEX "FixtureFirmwareToolsRunning"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PACKAGE}"
!define ENVIRONMENT_KEY "SYSTEM\CurrentControlSet\Control\Session Manager\Environment"

Name "${NAME} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${NAME}"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
RequestExecutionLevel admin
SetCompressor /SOLID lzma
VIProductVersion "${VERSION}.0.0"
VIAddVersionKey "ProductName" "${NAME}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "${NAME} ${VERSION} setup"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "LegalCopyright" "2026 ${PUBLISHER} (MIT licence)"

!define MUI_ICON "..\..\app\images\app.ico"
!define MUI_UNICON "..\..\app\images\app.ico"
!define MUI_FINISHPAGE_RUN "$INSTDIR\firmware-encoder-uploader.exe"
!insertmacro MUI_PAGE_LICENSE "..\..\LICENSE"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; netsh from the system folder, never one found on the PATH. A rule of the same name from an
; earlier install is replaced, not doubled.
!macro OPEN_FIREWALL EXE
  nsExec::ExecToLog '"$SYSDIR\netsh.exe" advfirewall firewall delete rule name="${RULE}: ${EXE}"'
  Pop $0
  nsExec::ExecToLog '"$SYSDIR\netsh.exe" advfirewall firewall add rule name="${RULE}: ${EXE}" dir=in action=allow protocol=UDP localport=${PORT} program="$INSTDIR\${EXE}" profile=any enable=yes'
  Pop $0
  ${If} $0 != 0
    DetailPrint "The firewall rule for ${EXE} could not be added ($0); see the README."
  ${EndIf}
!macroend

!macro CLOSE_FIREWALL EXE
  nsExec::ExecToLog '"$SYSDIR\netsh.exe" advfirewall firewall delete rule name="${RULE}: ${EXE}"'
  Pop $0
!macroend

; Neither the installer nor the uninstaller goes on while one of the programs runs: files in
; use could be neither replaced nor removed. Silent, it ends with exit code 3 and changes
; nothing; otherwise it asks to close them and try again.
!macro REFUSE_WHILE_RUNNING UN
Function ${UN}refuseWhileRunning
  retry:
    StrCpy $1 0
    System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "${RUNNING_MUTEX}") p.r0'
    ${If} $0 P<> 0
      System::Call 'kernel32::CloseHandle(p r0)'
      StrCpy $1 1
    ${EndIf}
    System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "Global\${RUNNING_MUTEX}") p.r0'
    ${If} $0 P<> 0
      System::Call 'kernel32::CloseHandle(p r0)'
      StrCpy $1 1
    ${EndIf}
    ${If} $1 == 1
      IfSilent 0 +3
        SetErrorLevel 3
        Quit
      MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
        "A program of ${NAME} is running (either edition, firmware-cli or fixture-sim).$\r$\n$\r$\nClose it, then choose Retry." \
        IDRETRY retry
      SetErrorLevel 3
      Quit
    ${EndIf}
FunctionEnd
!macroend
!insertmacro REFUSE_WHILE_RUNNING ""
!insertmacro REFUSE_WHILE_RUNNING "un."

Section "Programs" SecPrograms
  SectionIn RO
  SetShellVarContext all
  !include "install-files.nsh"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  ; The shortcuts start the programs in the install folder (a shortcut's working folder is
  ; the output folder of the moment).
  SetOutPath "$INSTDIR"
  CreateDirectory "$SMPROGRAMS\${NAME}"
  CreateShortcut "$SMPROGRAMS\${NAME}\Firmware Encoder and Uploader.lnk" \
    "$INSTDIR\firmware-encoder-uploader.exe"
  CreateShortcut "$SMPROGRAMS\${NAME}\Firmware Uploader.lnk" "$INSTDIR\firmware-uploader.exe"
  CreateShortcut "$SMPROGRAMS\${NAME}\Uninstall.lnk" "$INSTDIR\uninstall.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${NAME}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\firmware-encoder-uploader.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ; Devices answer a search from ports of their own, and on a cable straight to a fixture
  ; Windows files the network as Public: without these rules the replies never arrive.
  !insertmacro OPEN_FIREWALL "firmware-encoder-uploader.exe"
  !insertmacro OPEN_FIREWALL "firmware-uploader.exe"
  !insertmacro OPEN_FIREWALL "firmware-cli.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "FirewallRules" \
    "${RULE}: firmware-encoder-uploader.exe|${RULE}: firmware-uploader.exe|${RULE}: firmware-cli.exe"
SectionEnd

Section /o "firmware-cli on the PATH" SecPath
  ReadRegStr $0 HKLM "${ENVIRONMENT_KEY}" "Path"
  ${StrStr} $1 ";$0;" ";$INSTDIR;"
  ${If} $1 == ""
    ${If} $0 == ""
      WriteRegExpandStr HKLM "${ENVIRONMENT_KEY}" "Path" "$INSTDIR"
    ${Else}
      WriteRegExpandStr HKLM "${ENVIRONMENT_KEY}" "Path" "$0;$INSTDIR"
    ${EndIf}
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "AddedToPath" 1
    SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=5000
  ${EndIf}
SectionEnd

LangString DESC_Programs ${LANG_ENGLISH} "Both editions, firmware-cli and fixture-sim."
LangString DESC_Path ${LANG_ENGLISH} "Lets a command prompt start firmware-cli by its name."
!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${SecPrograms} $(DESC_Programs)
  !insertmacro MUI_DESCRIPTION_TEXT ${SecPath} $(DESC_Path)
!insertmacro MUI_FUNCTION_DESCRIPTION_END

Function .onInit
  SetRegView 64
  Call refuseWhileRunning
  ; A silent install puts firmware-cli on the PATH when asked with /ADDTOPATH.
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/ADDTOPATH" $1
  ${IfNot} ${Errors}
    SectionSetFlags ${SecPath} ${SF_SELECTED}
  ${EndIf}
FunctionEnd

Function un.onInit
  SetRegView 64
  Call un.refuseWhileRunning
FunctionEnd

Section "Uninstall"
  SetShellVarContext all
  !insertmacro CLOSE_FIREWALL "firmware-encoder-uploader.exe"
  !insertmacro CLOSE_FIREWALL "firmware-uploader.exe"
  !insertmacro CLOSE_FIREWALL "firmware-cli.exe"
  ReadRegDWORD $0 HKLM "${UNINSTALL_KEY}" "AddedToPath"
  ${If} $0 == 1
    ReadRegStr $1 HKLM "${ENVIRONMENT_KEY}" "Path"
    ; Only our own entry goes, wherever it stands in the list.
    ${UnStrRep} $2 ";$1;" ";$INSTDIR;" ";"
    StrCpy $2 $2 "" 1
    StrCpy $2 $2 -1
    WriteRegExpandStr HKLM "${ENVIRONMENT_KEY}" "Path" "$2"
    SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=5000
  ${EndIf}
  !include "uninstall-files.nsh"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${NAME}\Firmware Encoder and Uploader.lnk"
  Delete "$SMPROGRAMS\${NAME}\Firmware Uploader.lnk"
  Delete "$SMPROGRAMS\${NAME}\Uninstall.lnk"
  RMDir "$SMPROGRAMS\${NAME}"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
