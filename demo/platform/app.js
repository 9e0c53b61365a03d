// A make-believe trading screen: quotes drift at random, nothing leaves the page.
const ativos = [
  ["PETR4", 38.42], ["VALE3", 61.15], ["ITUB4", 34.87], ["BBDC4", 13.92], ["ABEV3", 12.31],
  ["WEGE3", 52.60], ["BBAS3", 27.45], ["MGLU3", 9.84], ["RENT3", 41.20], ["SUZB3", 55.73],
];
const brl = new Intl.NumberFormat("pt-BR", { minimumFractionDigits: 2, maximumFractionDigits: 2 });
const estado = ativos.map(([codigo, preco]) => ({ codigo, abertura: preco, preco, volume: Math.round(1e6 + Math.random() * 9e6) }));
let selecionado = 0;
// A morning's worth of made-up history, ending at the current price.
function historicoInicial(preco) {
  const h = [preco];
  while (h.length < 120) h.unshift(h[0] * (1 + (Math.random() - 0.5) * 0.006));
  return h;
}
let historico = historicoInicial(estado[0].preco);

function desenharLista() {
  const corpo = document.getElementById("cotacoes");
  corpo.innerHTML = "";
  estado.forEach((a, i) => {
    const variacao = (a.preco / a.abertura - 1) * 100;
    const tr = document.createElement("tr");
    if (i === selecionado) tr.className = "ativo";
    tr.innerHTML = `<td>${a.codigo}</td><td>${brl.format(a.preco)}</td>` +
      `<td class="${variacao >= 0 ? "alta" : "baixa"}">${variacao >= 0 ? "+" : ""}${brl.format(variacao)}%</td>` +
      `<td>${(a.volume / 1e6).toLocaleString("pt-BR", { maximumFractionDigits: 1 })} mi</td>`;
    tr.onclick = () => { selecionado = i; historico = historicoInicial(a.preco); document.getElementById("ativo").value = a.codigo; atualizarTitulo(); };
    corpo.appendChild(tr);
  });
}

function desenharGrafico() {
  const c = document.getElementById("grafico"), g = c.getContext("2d");
  const min = Math.min(...historico), max = Math.max(...historico), faixa = max - min || 1;
  g.clearRect(0, 0, c.width, c.height);
  g.strokeStyle = "#1f2633";
  for (let y = 40; y < c.height; y += 64) { g.beginPath(); g.moveTo(0, y); g.lineTo(c.width, y); g.stroke(); }
  g.strokeStyle = historico.at(-1) >= historico[0] ? "#1fd1a5" : "#ff5c6c";
  g.lineWidth = 2;
  g.beginPath();
  historico.forEach((p, i) => {
    const x = (i / (historico.length - 1)) * c.width, y = c.height - 20 - ((p - min) / faixa) * (c.height - 40);
    i ? g.lineTo(x, y) : g.moveTo(x, y);
  });
  g.stroke();
}

function desenharLivro() {
  const p = estado[selecionado].preco, corpo = document.getElementById("livro");
  corpo.innerHTML = "";
  for (let i = 0; i < 6; i++) {
    const q1 = (Math.ceil(Math.random() * 50) * 100).toLocaleString("pt-BR");
    const q2 = (Math.ceil(Math.random() * 50) * 100).toLocaleString("pt-BR");
    corpo.insertAdjacentHTML("beforeend", `<tr><td>${q1}</td><td>${brl.format(p - 0.01 * (i + 1))}</td><td>${brl.format(p + 0.01 * (i + 1))}</td><td>${q2}</td></tr>`);
  }
}

function atualizarTitulo() { document.getElementById("titulo-grafico").textContent = `${estado[selecionado].codigo} — intradiário`; }

function tique() {
  for (const a of estado) {
    a.preco = Math.max(0.5, a.preco * (1 + (Math.random() - 0.5) * 0.004));
    a.volume += Math.round(Math.random() * 20000);
  }
  historico.push(estado[selecionado].preco);
  historico.shift();
  desenharLista(); desenharGrafico(); desenharLivro();
}

const select = document.getElementById("ativo");
for (const a of estado) select.insertAdjacentHTML("beforeend", `<option>${a.codigo}</option>`);
document.getElementById("preco").value = brl.format(estado[0].preco);
document.getElementById("ordem").addEventListener("submit", (e) => {
  e.preventDefault();
  const lado = document.querySelector("input[name=lado]:checked").value;
  const item = document.createElement("li");
  item.textContent = `${lado === "compra" ? "Compra" : "Venda"} ${document.getElementById("quantidade").value} ${select.value} a R$ ${document.getElementById("preco").value} — simulada`;
  document.getElementById("ordens").prepend(item);
});
document.getElementById("alerta").addEventListener("click", () => alert("Este alerta não aparece no aplicativo."));

tique();
setInterval(tique, 1000);
addEventListener("load", () => requestAnimationFrame(() => requestAnimationFrame(() => {
  fetch("/carregada", { method: "POST" }).catch(() => {});
})));
