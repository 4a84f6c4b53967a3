#!/usr/bin/python3
"""The line view in a real browser: Debian's Chromium, headless, driven by Selenium, against
`tvane records serve` over a store that a real `tvane station` fills from simulated units.

It checks that the page loads without a console error, that a unit finishing on the station
shows up live (the time from its record's end to the page is printed), that the charts hold the
counts the store holds, that search, a unit's page and the downloads work, that markup in a
station's name, a serial number and an SSID shows as text, and that the station shows silent
once it has stopped. A screenshot at 1280x800 is kept in ARTIFACTS.

    browser_test.py TVANE TVANE_SIM ARTIFACTS

Where Chromium, its driver or Selenium is missing it prints one SKIPPED line and exits 77.
"""
import calendar
import csv
import io
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SKIP = 77
CHROMIUM = shutil.which("chromium") or "/usr/bin/chromium"
DRIVER = shutil.which("chromedriver") or "/usr/bin/chromedriver"

try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
except ImportError as e:
    print("SKIPPED: the line view's browser test needs python3-selenium (%s)" % e)
    sys.exit(SKIP)
for path, package in ((CHROMIUM, "chromium"), (DRIVER, "chromium-driver")):
    if not os.access(path, os.X_OK):
        print("SKIPPED: the line view's browser test needs %s (Debian package %s)" % (path, package))
        sys.exit(SKIP)

SCRIPT_NAME = '<script>window.__pwned=1</script>'
IMG_SSID = '"><img src=x onerror=alert(2)>'  # an SSID holds at most 32 characters
UNITS = 4  # plugged: three that pass, one whose configuration is refused


def fail(message):
    print("FAILED: " + message, flush=True)
    sys.exit(1)


def wait_for(what, check, timeout=30.0, step=0.05):
    end = time.time() + timeout
    while time.time() < end:
        value = check()
        if value:
            return value
        time.sleep(step)
    fail("timed out after %.0f s waiting for %s" % (timeout, what))


class Line:
    """Simulators, a station and the view, in a folder of their own; everything ended at the end."""

    def __init__(self, tvane, sim):
        self.tvane, self.sim = tvane, sim
        self.dir = tempfile.mkdtemp(prefix="tvane-view-browser.")
        self.env = dict(os.environ, YDSTACK_SETTINGS=os.path.join(self.dir, "settings.ini"),
                        XDG_DATA_HOME=os.path.join(self.dir, "data"),
                        XDG_CONFIG_HOME=os.path.join(self.dir, "config"),
                        XDG_CACHE_HOME=os.path.join(self.dir, "cache"),
                        TVANE_TEST_HOST="127.0.0.1")
        self.records = "sqlite:" + os.path.join(self.dir, "records.db")
        self.procs = []

    def start(self, args, log):
        out = open(os.path.join(self.dir, log), "w")
        p = subprocess.Popen(args, stdout=out, stderr=subprocess.STDOUT, env=self.env,
                             stdin=subprocess.DEVNULL)
        self.procs.append(p)
        return p

    def log(self, name):
        with open(os.path.join(self.dir, name), errors="replace") as f:
            return f.read()

    def plug(self):
        for i in range(UNITS):
            args = [self.sim, "--serial", "SIM%03d" % i, "--test-port", "0", "--reset-down-ms", "300",
                    "--flashed-version", "1.3"]
            if i == UNITS - 1:
                args += ["--nak", "0x10:1"]  # refuses the configuration: fails at "config"
            self.start(args, "sim%d.log" % i)
        for i in range(UNITS):
            wait_for("simulator %d" % i, lambda: "serving COM" in self.log("sim%d.log" % i), 20)

    def profile(self):
        with open(os.path.join(self.dir, "image.bin"), "wb") as f:
            f.write(os.urandom(4096))
        port = self.log("sim0.log").split("serving ")[1].split()[0]
        subprocess.run([self.tvane, "--wait", "10", "--port", port, "config", "export",
                        os.path.join(self.dir, "factory.json")], env=self.env, check=True,
                       stdout=subprocess.DEVNULL)
        with open(os.path.join(self.dir, "factory.json")) as f:
            config = json.load(f)
        config["ap_ssid"] = IMG_SSID
        with open(os.path.join(self.dir, "factory.json"), "w") as f:
            json.dump(config, f)
        profile = {"station": SCRIPT_NAME, "firmware": {"image": "image.bin", "version": "1.3"},
                   "config_file": "factory.json", "sn": {"prefix": "TV", "first": 1000, "last": 9999},
                   "verify": True}
        path = os.path.join(self.dir, "bench.json")
        with open(path, "w") as f:
            json.dump(profile, f)
        return path

    def serve(self):
        p = self.start([self.tvane, "--records", self.records, "records", "serve", "--listen",
                        "127.0.0.1:0"], "serve.log")
        line = wait_for("the view's address", lambda: "http://" in self.log("serve.log") and self.log("serve.log"), 20)
        return p, line.split(" at ")[1].split()[0]

    def station(self):
        return self.start([self.tvane, "--wait", "20", "--records", self.records, "station",
                           self.profile(), "--units", str(UNITS), "--json"], "station.log")

    def export(self, kind):
        out = subprocess.run([self.tvane, "--records", self.records, "records", "export", "--" + kind],
                             env=self.env, check=True, stdout=subprocess.PIPE).stdout
        return out.decode()

    def end(self):
        for p in self.procs:
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
        for p in self.procs:
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        if os.environ.get("KEEP") == "1":
            print("kept " + self.dir)
        else:
            shutil.rmtree(self.dir, ignore_errors=True)


def browser(downloads):
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--window-size=1280,800", "--user-data-dir=" + tempfile.mkdtemp(prefix="tvane-chromium.")):
        options.add_argument(flag)
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium refuses root otherwise; users are not root
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    options.add_experimental_option("prefs", {"download.default_directory": downloads,
                                              "download.prompt_for_download": False})
    driver = webdriver.Chrome(service=Service(DRIVER), options=options)
    driver.execute_cdp_cmd("Browser.setDownloadBehavior", {"behavior": "allow", "downloadPath": downloads})
    driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                           {"width": 1280, "height": 800, "deviceScaleFactor": 1, "mobile": False})
    return driver


def console_errors(driver):
    return [e for e in driver.get_log("browser") if e["level"] == "SEVERE"]


# Records each unit's serial number the moment its row first shows a final result.
WATCH = """
window.__seen = {};
const note = () => {
  for (const row of document.querySelectorAll('.last-units tr[data-result]')) {
    const key = row.getAttribute('data-serial') + '|' + row.getAttribute('data-result');
    if (!(key in window.__seen)) window.__seen[key] = Date.now();
  }
};
new MutationObserver(note).observe(document.body, {subtree: true, childList: true});
note();
"""


def main():
    if len(sys.argv) != 4:
        print(__doc__)
        return 2
    tvane, sim, artifacts = sys.argv[1:]
    os.makedirs(artifacts, exist_ok=True)
    downloads = tempfile.mkdtemp(prefix="tvane-downloads.")
    line = Line(tvane, sim)
    driver = None
    try:
        line.plug()
        _, url = line.serve()
        driver = browser(downloads)
        driver.get(url)
        wait_for("the page to follow the line", lambda: driver.find_element(By.ID, "live").text == "live", 20)
        driver.execute_script(WATCH)

        station = line.station()
        # Each unit shows up live: its row appears soon after its record ends.
        def finished():
            if station.poll() is not None and '"event":"end"' not in line.log("station.log"):
                fail("the station ended with %d:\n%s" % (station.returncode, line.log("station.log")))
            seen = driver.execute_script("return window.__seen")
            return len(seen) >= UNITS and seen
        try:
            seen = wait_for("every unit on the page", finished, 120)
        except SystemExit:
            print(line.log("station.log")[-3000:])
            print(driver.execute_script("return window.__seen"))
            raise
        station.wait(60)
        if '"event":"end"' not in line.log("station.log"):
            fail("the station did not end its run:\n%s" % line.log("station.log"))
        records = json.loads(line.export("json"))
        if len(records) != UNITS:
            fail("the store holds %d records, not %d" % (len(records), UNITS))
        delays = []
        for rec in records:
            key = (rec["serial_number"] or "") + "|" + rec["result"]
            if key not in seen:
                fail("the unit %s never showed as %s: seen %s" % (rec["serial_number"], rec["result"], seen))
            end_ms = calendar.timegm(time.strptime(rec["end"][:19], "%Y-%m-%dT%H:%M:%S")) * 1000
            end_ms += int(rec["end"][20:23])
            delays.append(seen[key] - end_ms)
        print("a unit's end to the page: %d to %d ms (%d units)" % (min(delays), max(delays), len(delays)))
        if max(delays) > 20000:
            fail("a unit showed %d ms after it ended" % max(delays))

        # The charts hold what the store holds.
        passed = sum(1 for r in records if r["result"] == "passed")
        failed = sum(1 for r in records if r["result"] == "failed")
        def chart_counts():
            bars = driver.find_elements(By.CSS_SELECTOR, "#hourly g.hour")
            p = sum(int(b.get_attribute("data-passed")) for b in bars)
            f = sum(int(b.get_attribute("data-failed")) for b in bars)
            return (p, f) == (passed, failed) and (p, f)
        wait_for("the hourly chart to count %d passed, %d failed" % (passed, failed), chart_counts, 10)
        pareto = driver.find_elements(By.CSS_SELECTOR, "#pareto g.failure")
        if sum(int(g.get_attribute("data-units")) for g in pareto) != failed:
            fail("the Pareto chart counts other failures than the store's %d" % failed)
        if failed and pareto[0].get_attribute("data-step") != "config":
            fail("the failure is not at the config step: %s" % pareto[0].get_attribute("data-step"))
        figure = driver.find_element(By.CSS_SELECTOR, '#today dd[data-figure="passed"]').text
        if figure != str(passed):
            fail("today's passed figure is %s, the store holds %d" % (figure, passed))

        # Markup from the profile and the device is text on the page, and runs nowhere.
        names = [e.text for e in driver.find_elements(By.CSS_SELECTOR, ".station .name")]
        if SCRIPT_NAME not in names:
            fail("the station's name is not shown as its text: %s" % names)
        if driver.execute_script("return window.__pwned") is not None:
            fail("markup from the records ran on the page")
        if driver.find_elements(By.CSS_SELECTOR, "main img"):
            fail("markup from the records made an element")

        path = os.path.join(artifacts, "line-view.png")
        driver.save_screenshot(path)
        print("screenshot: " + path)

        # Search by serial number, then the unit's page.
        serial = next(r["serial_number"] for r in records if r["result"] == "passed")
        box = driver.find_element(By.ID, "search-serial")
        box.send_keys(serial)
        driver.find_element(By.CSS_SELECTOR, "#search-form button").click()
        link = wait_for("the search's result", lambda: driver.find_elements(By.CSS_SELECTOR, "#search-results a.unit-link"), 10)
        if link[0].text != serial:
            fail("the search found %s, not %s" % (link[0].text, serial))
        link[0].click()
        def unit_page():
            steps = driver.find_elements(By.CSS_SELECTOR, "#unit-body table.steps tr[data-step]")
            return len(steps) >= 4 and steps
        steps = wait_for("the unit's page", unit_page, 10)
        names = [s.get_attribute("data-step") for s in steps]
        rec = next(r for r in records if r["serial_number"] == serial)
        if names != [s["name"] for s in rec["steps"]]:
            fail("the unit's page shows the steps %s, the record %s" % (names, [s["name"] for s in rec["steps"]]))
        config = driver.find_element(By.CSS_SELECTOR, "#unit-body .config pre").text
        if IMG_SSID not in config:
            fail("the configuration written does not show the SSID as text")
        after = driver.find_element(By.CSS_SELECTOR, "#unit-body .identity-after pre").text
        if serial not in after:
            fail("the identity after does not show the serial number")
        if driver.execute_script("return window.__pwned") is not None or driver.find_elements(By.CSS_SELECTOR, "main img"):
            fail("markup on the unit's page ran")
        driver.save_screenshot(os.path.join(artifacts, "line-view-unit.png"))

        # Today's CSV download holds what the store holds.
        driver.find_element(By.ID, "dl-today-csv").click()
        def downloaded():
            done = [f for f in os.listdir(downloads) if f.endswith(".csv")]
            return done and os.path.join(downloads, done[0])
        with open(wait_for("the CSV download", downloaded, 20), newline="", encoding="utf-8") as f:
            rows = list(csv.reader(f))
        if len(rows) != UNITS + 1:
            fail("the download holds %d rows, the store %d records" % (len(rows) - 1, UNITS))
        stored = list(csv.reader(io.StringIO(line.export("csv"))))
        if sorted(rows) != sorted(stored):
            fail("the download differs from tvane records export --csv")

        # The station has stopped: it shows silent, without a reload.
        wait_for("the station to show silent", lambda: driver.find_elements(By.CSS_SELECTOR, '.station[data-up="0"]'), 40, 0.2)

        errors = console_errors(driver)
        if errors:
            fail("the console holds errors: %s" % errors)
        print("line view in Chromium: ok")
        return 0
    finally:
        if driver is not None:
            driver.quit()
        line.end()
        shutil.rmtree(downloads, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
