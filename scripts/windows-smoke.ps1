# First-run smoke test of the Windows program, for a person with a Windows 10 or 11 machine.
# Windows PowerShell 5.1, no modules; run it from an elevated prompt (the service needs it):
#
#   powershell -ExecutionPolicy Bypass -File windows-smoke.ps1 -Build <folder>
#       <folder> holds the build output: wyrelink-gui.exe, WebView2Loader.dll and the daemon
#       wyrelink.exe. It is copied to "%TEMP%\Wyrelink smoke test" (a path with blanks) and
#       installed from there with "wyrelink-gui.exe /install"; "/uninstall" ends the run.
#   powershell -ExecutionPolicy Bypass -File windows-smoke.ps1 -Msi <file.msi>
#       The package made by scripts/package-windows, installed quietly into
#       "%ProgramFiles%\Wyrelink smoke test" and removed at the end.
#
# Close every browser window first: one check opens a browser from the window's page (an
# address on 127.0.0.1 that nothing serves) and looks for the browser's new process.
# Prints one line per check and "N passed, N failed"; exit status 1 when a check failed,
# 2 when it refused to run. It refuses where a "Wyrelink" service of another folder exists.

param(
  [string]$Build = "",
  [string]$Msi = "",
  [int]$Timeout = 60
)

# Not "Stop": Windows PowerShell 5.1 turns a native program's standard error into errors.
$ErrorActionPreference = "Continue"
$script:passed = 0
$script:failed = 0

# One result line: "pass  <check>" or "FAIL  <check>: <why>".
function Report([string]$check, [bool]$ok, [string]$why = "") {
  if ($ok) {
    $script:passed++
    Write-Output ("pass  " + $check)
  } else {
    $script:failed++
    Write-Output ("FAIL  " + $check + ": " + $why)
  }
}

# Polls $test every half second until it returns true or $Timeout seconds pass.
function WaitFor([scriptblock]$test) {
  $end = (Get-Date).AddSeconds($Timeout)
  while ((Get-Date) -lt $end) {
    if (& $test) { return $true }
    Start-Sleep -Milliseconds 500
  }
  return [bool](& $test)
}

function Service { Get-CimInstance Win32_Service -Filter "Name='Wyrelink'" }
function ProductProcesses([string]$name) { @(Get-CimInstance Win32_Process -Filter "Name='$name'") }
function WindowProcess { ProductProcesses "wyrelink-gui.exe" | Where-Object { $_.CommandLine -like "*/gui*" } }
function Browsers {
  @(Get-Process -ErrorAction SilentlyContinue -Name msedge, chrome, firefox, brave, opera, vivaldi, iexplore)
}
function Unquote([string]$s) { $s.Trim().Trim('"') }

if (($Build -eq "") -eq ($Msi -eq "")) {
  Write-Output "usage: windows-smoke.ps1 -Build <folder> | -Msi <file.msi> [-Timeout <seconds>]"
  exit 2
}
$principal = New-Object Security.Principal.WindowsPrincipal([Security.Principal.WindowsIdentity]::GetCurrent())
if (-not $principal.IsInRole([Security.Principal.WindowsBuiltInRole]::Administrator)) {
  Write-Output "refusing: run this from an elevated prompt (the service manager needs it)"
  exit 2
}
if ($Build -ne "") { $dir = Join-Path $env:TEMP "Wyrelink smoke test" } else { $dir = Join-Path $env:ProgramFiles "Wyrelink smoke test" }
$gui = Join-Path $dir "wyrelink-gui.exe"
$daemon = Join-Path $dir "wyrelink.exe"

# Never touch an installation that is not this run's.
$existing = Service
if ($existing -and (Unquote $existing.PathName) -ne $daemon) {
  Write-Output ("refusing: a Wyrelink service of another origin is installed: " + $existing.PathName)
  exit 2
}
if ($existing) { & $gui /uninstall 2>&1 | Out-Null }  # left over by an earlier run of this script

# The tray's (and its window process's) log lines go to its standard error: a file here.
function StartTray([string]$log) {
  Get-Process -Name wyrelink-gui -ErrorAction SilentlyContinue | Stop-Process -Force
  Start-Sleep -Seconds 1
  Start-Process -FilePath $gui -WorkingDirectory $dir -RedirectStandardError $log -PassThru
}
# Whether the log holds the text; read while the tray still writes it.
function Logged([string]$log, [string]$text) {
  try {
    $reader = New-Object IO.StreamReader([IO.File]::Open($log, "Open", "Read", "ReadWrite"))
    $all = $reader.ReadToEnd()
    $reader.Close()
    return $all.Contains($text)
  } catch {
    return $false
  }
}

Add-Type -Namespace Smoke -Name Win -MemberDefinition @'
[DllImport("user32.dll", CharSet = CharSet.Unicode)]
public static extern IntPtr FindWindowExW(IntPtr parent, IntPtr after, string cls, string title);
[DllImport("user32.dll")]
public static extern uint GetWindowThreadProcessId(IntPtr w, out uint pid);
'@
# Whether process $id owns a window of class $cls.
function HasWindow([int]$id, [string]$cls) {
  $w = [IntPtr]::Zero
  while (($w = [Smoke.Win]::FindWindowExW([IntPtr]::Zero, $w, $cls, $null)) -ne [IntPtr]::Zero) {
    $owner = [uint32]0
    [void][Smoke.Win]::GetWindowThreadProcessId($w, [ref]$owner)
    if ($owner -eq $id) { return $true }
  }
  return $false
}

# ---- install ----
if ($Build -ne "") {
  New-Item -ItemType Directory -Force -Path $dir | Out-Null
  Copy-Item -Path (Join-Path $Build "*") -Destination $dir -Recurse -Force
  $out = & $gui /install 2>&1
  Report "install: /install succeeds" ($LASTEXITCODE -eq 0) ($out -join " ")
} else {
  $p = Start-Process msiexec -Wait -PassThru -ArgumentList @("/i", "`"$Msi`"", "/qn", "/norestart", "INSTALLDIR=`"$dir`"")
  Report "install: the package installs" ($p.ExitCode -eq 0) ("msiexec exit code " + $p.ExitCode)
}
$svc = Service
Report "install: service registered from the folder with blanks" ($svc -and (Unquote $svc.PathName) -eq $daemon) ("service: " + $svc.PathName)
Report "install: service has its description" ($svc -and $svc.Description -ne "") "no description"
if (Test-Path $daemon) {
  Report "install: service running" (WaitFor { (Get-Service Wyrelink).Status -eq "Running" }) "not running"
}
Report "install: tray started for the desktop user" (WaitFor { (ProductProcesses "wyrelink-gui.exe").Count -gt 0 }) "no wyrelink-gui.exe"

# ---- tray and window, WebView2 ----
$log1 = Join-Path $env:TEMP "wyrelink-smoke-webview2.log"
$before = @(Browsers | ForEach-Object { $_.Id })
$env:WY_DEBUG_GUI_OPEN_URL = "http://127.0.0.1:9/wyrelink-smoke"
$tray = StartTray $log1
Remove-Item Env:\WY_DEBUG_GUI_OPEN_URL
Report "tray: notification-area window" (WaitFor { HasWindow $tray.Id "SystrayClass" }) "no SystrayClass window of pid $($tray.Id)"
Report "window (WebView2): the page made its first host call" (WaitFor { Logged $log1 "appLoadUI called" }) "see $log1"
Report "window (WebView2): the WebView2 engine drew it" (WaitFor { HasWindow (WindowProcess).ProcessId "WyrelinkWebView2" }) "no WyrelinkWebView2 window; see $log1"
[void](WaitFor { @(Browsers | Where-Object { $before -notcontains $_.Id }).Count -gt 0 })
Start-Sleep -Seconds 3
$opened = @(Browsers | Where-Object { $before -notcontains $_.Id })
Stop-Process -Id $tray.Id -Force
Report "window: ends with the tray" (WaitFor { -not (WindowProcess) }) "a /gui process is left"
Start-Sleep -Seconds 2
$alive = @($opened | Where-Object { Get-Process -Id $_.Id -ErrorAction SilentlyContinue })
Report "browser opened from the page survives the tray's exit" ($opened.Count -gt 0 -and $alive.Count -eq $opened.Count) ("$($opened.Count) new browser processes, $($alive.Count) alive (close every browser before the run)")
$alive | Stop-Process -Force -ErrorAction SilentlyContinue

# ---- tray and window, the legacy engine ----
$log2 = Join-Path $env:TEMP "wyrelink-smoke-legacy.log"
$env:USE_IE_RENDERER = "1"
$tray = StartTray $log2
Remove-Item Env:\USE_IE_RENDERER
Report "window (USE_IE_RENDERER=1): the page made its first host call" (WaitFor { Logged $log2 "appLoadUI called" }) "see $log2"
Report "window (USE_IE_RENDERER=1): the legacy engine drew it" (WaitFor { HasWindow (WindowProcess).ProcessId "WebView" }) "no WebView window; see $log2"
Stop-Process -Id $tray.Id -Force

# ---- uninstall ----
if ($Build -ne "") {
  & $gui /uninstall 2>&1 | Out-Null
} else {
  Start-Process msiexec -Wait -ArgumentList @("/x", "`"$Msi`"", "/qn", "/norestart") | Out-Null
}
Report "uninstall: service removed" (WaitFor { -not (Service) }) "the service is still registered"
Report "uninstall: no process of the product left" (WaitFor { (ProductProcesses "wyrelink-gui.exe").Count + (ProductProcesses "wyrelink.exe").Count -eq 0 }) "processes left"

Write-Output ("$($script:passed) passed, $($script:failed) failed")
if ($script:failed -gt 0) { exit 1 }
exit 0
