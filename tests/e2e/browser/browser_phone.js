// One browser phone for the end-to-end calls: Debian's Chromium, driven by
// playwright-core over a pipe (no port), loads phone.html with a WAV file as
// its microphone, waits until JsSIP has registered (then writes READY), dials
// TARGET when one is given, holds the call for SECONDS, hangs up and writes
// what the page heard (the peak frequency every 100 ms) and the call's media
// leg (the candidate pair and DTLS state, phone.html's media_leg) as JSON to
// OUT.
//   node browser_phone.js URL WAV TARGET SECONDS OUT READY PROFILE [SPKI]
const fs = require("fs");
const { chromium } = require("playwright-core");

const [url, wav, target, seconds, out, ready, profile, spki] = process.argv.slice(2);

const console_lines = [];

function fail(text) {
    fs.writeFileSync(out, JSON.stringify({ error: text, console: console_lines.slice(-40) }));
    console.error(text);
    process.exit(1);
}

(async () => {
    const args = [
        "--headless=new", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
        "--disable-component-update", "--disable-sync", "--use-fake-ui-for-media-stream",
        "--use-fake-device-for-media-stream", "--use-file-for-fake-audio-capture=" + wav,
        "--allow-loopback-in-peer-connection", "--autoplay-policy=no-user-gesture-required",
    ];
    if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
    if (spki) args.push("--ignore-certificate-errors-spki-list=" + spki);
    const context = await chromium.launchPersistentContext(profile, {
        executablePath: "/usr/bin/chromium", headless: true, args, ignoreDefaultArgs: ["--mute-audio"],
    });
    const page = context.pages()[0] || (await context.newPage());
    page.on("console", (m) => console_lines.push(m.text()));
    page.on("pageerror", (e) => console_lines.push("page error: " + e.message));
    const finish = async (result) => {
        result.console = console_lines.slice(-40);
        fs.writeFileSync(out, JSON.stringify(result));
        await context.close();
    };
    await page.goto(url);
    const state = () => page.evaluate(() => ({ registered: phone.registered, state: phone.state, error: phone.error }));
    const deadline = Date.now() + 30000;
    let s = await state();
    while (!s.registered && !s.error && Date.now() < deadline) {
        await page.waitForTimeout(100);
        s = await state();
    }
    if (!s.registered) return finish({ error: "not registered: " + s.error });
    fs.writeFileSync(ready, "registered\n");
    if (target) await page.evaluate((t) => dial(t), target);
    // The call: confirmed within 30 s, then held for its seconds.
    const answered = Date.now() + 30000;
    while ((s = await state()).state !== "confirmed" && s.state !== "failed" && Date.now() < answered)
        await page.waitForTimeout(100);
    if (s.state !== "confirmed") return finish({ error: "no call: " + s.state + " " + s.error });
    await page.waitForTimeout(Number(seconds) * 1000);
    const peaks = await page.evaluate(() => phone.peaks);
    const leg = await page.evaluate(() => media_leg());
    if (target) await page.evaluate(() => hangup());
    await page.waitForTimeout(500);
    await finish({ peaks, leg });
})().catch((e) => fail(String(e && e.stack ? e.stack : e)));
