// The report page's script, continued: resizing the time plots with the
// window, the footer, and telling a checker the page is done; it closes the
// closure. The parts are concatenated in order (bench/report/CMakeLists.txt)
// into one closure, which start.js opens with the page's data and helpers.

  window.addEventListener('resize', () => {
    const w = plotWidth();
    for (const u of timePlots) u.setSize({ width: w, height: u.height });
  });

  byId('footer').textContent =
    `Drawn with uPlot ${D.uplot_version} (MIT licence, inlined into this file). ` +
    `The page loads nothing from the network.`;
  report.ready = true;
})();
