// A watchlist of 2000 instruments, built while the page is parsed, as a
// trading screen's first render does. Values come from a fixed seed so every
// program lays out the same page.
(function () {
  var rows = 2000;
  var seed = 20240611;
  function random() {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed / 2147483648;
  }
  var letters = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ';
  function symbol(i) {
    var s = '';
    for (var k = 0; k < 3; k++) s += letters[Math.floor(random() * 26)];
    return s + (i % 7 === 0 ? '.X' : 'USD');
  }
  var body = document.querySelector('#quotes tbody');
  var html = [];
  for (var i = 0; i < rows; i++) {
    var bid = 0.5 + random() * 200;
    var spread = random() * 0.05;
    var change = (random() - 0.5) * 4;
    html.push('<tr><td>' + symbol(i) + '</td><td>' + bid.toFixed(4) + '</td><td>' +
              (bid + spread).toFixed(4) + '</td><td>' + (spread * 1e4).toFixed(1) +
              '</td><td class="' + (change < 0 ? 'down' : 'up') + '">' + change.toFixed(2) +
              '%</td><td>' + (bid * 1.02).toFixed(4) + '</td><td>' + (bid * 0.98).toFixed(4) +
              '</td><td>' + Math.floor(random() * 1e6) + '</td><td>09:' +
              String(i % 60).padStart(2, '0') + ':00</td></tr>');
  }
  body.innerHTML = html.join('');
  document.getElementById('balance').textContent = '100 000.00';
  document.getElementById('equity').textContent = '100 412.50';
  document.getElementById('free').textContent = '97 803.10';
})();
