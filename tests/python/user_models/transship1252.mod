/* Transbordement entre dépôts — fichier saisi sous Windows (accents : é, è, ç, ü)
 * Coûts en € par tonne. */
{string} Usines = ...;
{string} Depots = ...;
{string} Clients = ...;
float Offre[Usines] = ...;
float Demande[Clients] = ...;
float CoutUD[Usines][Depots] = ...;
float CoutDC[Depots][Clients] = ...;
float CapDepot[Depots] = ...;
string Unite = "tonnes (€)";
dvar float+ a[Usines][Depots];
dvar float+ b[Depots][Clients];
minimize sum(u in Usines, d in Depots) CoutUD[u][d] * a[u][d]
       + sum(d in Depots, c in Clients) CoutDC[d][c] * b[d][c];
subject to {
  forall(u in Usines) offre: sum(d in Depots) a[u][d] <= Offre[u];
  forall(d in Depots) {
    transit: sum(u in Usines) a[u][d] == sum(c in Clients) b[d][c];
    capacite: sum(u in Usines) a[u][d] <= CapDepot[d];
  }
  forall(c in Clients) demande: sum(d in Depots) b[d][c] >= Demande[c];
  // Zürich est servi par Genève seulement
  forall(d in Depots : d != "Genève") b[d]["Zürich"] == 0;
}
