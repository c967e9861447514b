// Mélange de cafés au coût minimal (fichier enregistré en Windows-1252)
// Les qualités « Moka » et « Robusta » viennent du fournisseur habituel.
tuple grain { key string nom; float prix; float acidite; float arome; float dispo; }
{grain} Grains = ...;
float Besoin = ...;
float AciditeMax = ...;
float AromeMin = ...;
string Titre = "Mélange maison — été";
dvar float+ kg[g in Grains] in 0..g.dispo;
minimize sum(g in Grains) g.prix * kg[g];
subject to {
  demande: sum(g in Grains) kg[g] == Besoin;
  acidite: sum(g in Grains) g.acidite * kg[g] <= AciditeMax * Besoin;
  arome: sum(g in Grains) g.arome * kg[g] >= AromeMin * Besoin;
  // pas plus de 60 % de robusta
  kg[item(Grains, <"Robusta Viêt Nam">)] <= 0.6 * Besoin;
  forall(g in Grains : g.nom == "Moka Éthiopie") kg[g] >= 5;
}
