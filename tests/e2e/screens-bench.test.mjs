// Render cost of a state poll with 1,000 monitors, in the overview and in the
// tray view, and the page's JS heap over a stretch of polling. Figures are
// printed, not asserted. TARNWICK_BENCH_MINUTES sets the heap stretch (default 1;
// 30 for the full soak).
import { test } from 'node:test'
import { launchBrowser, signIn, skipReason, startStack, waitUntil } from './lib/harness.mjs'

const MONITORS = 1000
const minutes = Number(process.env.TARNWICK_BENCH_MINUTES || 1)

// Main-thread time per state poll over `polls` polls: the growth of the page's
// task time (CDP Performance metrics) divided by the polls seen, and the
// longest single task in that stretch.
async function pollCost(page, polls) {
  const cdp = await page.context().newCDPSession(page)
  await cdp.send('Performance.enable')
  await page.evaluate(() => {
    window.__longest = 0
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) window.__longest = Math.max(window.__longest, e.duration)
    }).observe({ type: 'longtask' })
  })
  const metric = async (name) => (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === name).value
  let seen = 0
  const onResponse = (r) => {
    if (new URL(r.url()).pathname === '/api/state') seen++
  }
  page.on('response', onResponse)
  const task0 = await metric('TaskDuration')
  const script0 = await metric('ScriptDuration')
  await waitUntil(() => seen >= polls, { timeoutMs: polls * 4000, message: `${polls} state polls` })
  const task = ((await metric('TaskDuration')) - task0) * 1000
  const script = ((await metric('ScriptDuration')) - script0) * 1000
  page.off('response', onResponse)
  const longest = await page.evaluate(() => window.__longest)
  await cdp.detach()
  return { polls: seen, taskMs: task / seen, scriptMs: script / seen, longestTaskMs: longest }
}

async function heap(page) {
  const cdp = await page.context().newCDPSession(page)
  await cdp.send('HeapProfiler.collectGarbage')
  const { usedSize } = await cdp.send('Runtime.getHeapUsage')
  await cdp.detach()
  return usedSize / (1024 * 1024)
}

const fmt = (r) =>
  `${r.taskMs.toFixed(1)} ms main-thread task time per poll (script ${r.scriptMs.toFixed(1)} ms), ` +
  `longest task ${r.longestTaskMs.toFixed(0)} ms, over ${r.polls} polls`

test(`state polls with ${MONITORS} monitors`, { skip: skipReason(), timeout: (minutes * 60 + 300) * 1000 }, async (t) => {
  const stack = await startStack({ simArgs: ['--monitors', String(MONITORS)] })
  t.after(() => stack.stop())
  const browser = await launchBrowser()
  t.after(() => browser.close())
  const page = await stack.openPage(browser)
  await signIn(page, stack)
  await waitUntil(async () => (await page.getByRole('article').count()) >= MONITORS, {
    timeoutMs: 60_000,
    message: `${MONITORS} monitor cards`,
  })

  const overview = await pollCost(page, 15)
  console.log(`# overview, ${await page.getByRole('article').count()} cards: ${fmt(overview)}`)

  const tray = await stack.openPage(browser, { query: '?view=tray', viewport: { width: 340, height: 470 } })
  await tray.getByRole('button', { name: 'Open dashboard' }).waitFor({ timeout: 30_000 })
  const trayCost = await pollCost(tray, 15)
  console.log(`# tray view: ${fmt(trayCost)}`)
  await tray.context().close()

  const before = await heap(page)
  await new Promise((r) => setTimeout(r, minutes * 60_000))
  const after = await heap(page)
  console.log(
    `# overview JS heap after GC: ${before.toFixed(1)} MB, after ${minutes} min of polling ${after.toFixed(1)} MB ` +
      `(${(after - before >= 0 ? '+' : '') + (after - before).toFixed(1)} MB)`,
  )
})
