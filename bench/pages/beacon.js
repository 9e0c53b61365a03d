// Tells the benchmark's page server when the page has loaded and when its
// first frame after that was painted, with the page's own navigation timing.
(function () {
  var PAGE = Math.random().toString(36).slice(2, 10);
  // Programs started on a URL of their choosing say who they are; the shell
  // opens its compiled-in address, which carries no query.
  var WHO = (/[?&]who=(\w+)/.exec(location.search) || [0, 'shell'])[1];
  var loadedAt = null;

  function navigation() {
    var e = performance.getEntriesByType && performance.getEntriesByType('navigation')[0];
    if (e) {
      return { dcl: e.domContentLoadedEventStart, load: e.loadEventStart, response: e.responseEnd };
    }
    var t = performance.timing; // older engines: absolute times, made relative here
    return { dcl: t.domContentLoadedEventStart - t.navigationStart,
             load: t.loadEventStart - t.navigationStart,
             response: t.responseEnd - t.navigationStart };
  }

  function send(ev, extra) {
    var body = { timeOrigin: performance.timeOrigin || performance.timing.navigationStart,
                 now: performance.now(), nav: navigation(), extra: extra || null };
    var url = '/beacon?ev=' + ev + '&page=' + PAGE + '&who=' + WHO;
    var text = JSON.stringify(body);
    if (window.fetch) {
      fetch(url, { method: 'POST', body: text, keepalive: true, cache: 'no-store' })
        .catch(function () {});
    } else {
      var x = new XMLHttpRequest();
      x.open('POST', url);
      x.send(text);
    }
  }

  window.addEventListener('load', function () {
    loadedAt = performance.now();
    send('load');
    // The first animation frame after load: its callback's time is when that
    // frame began, on the page's clock; the beacon leaves once it is painted.
    requestAnimationFrame(function (frameTime) {
      setTimeout(function () { send('frame', { frame: frameTime, loadedAt: loadedAt }); }, 0);
    });
  });
  window.benchBeacon = send;
})();
