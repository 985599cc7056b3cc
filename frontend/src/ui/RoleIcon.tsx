import {
  BoltIcon,
  BoxIcon,
  ChartIcon,
  FerryIcon,
  GaugeIcon,
  PersonIcon,
  ShieldIcon,
  WrenchIcon,
} from "./icons";

const bySymbol: Record<string, typeof PersonIcon> = {
  "wrench.and.screwdriver": WrenchIcon,
  "chart.bar": ChartIcon,
  shippingbox: BoxIcon,
  ferry: FerryIcon,
  gauge: GaugeIcon,
  "lock.shield": ShieldIcon,
  bolt: BoltIcon,
};

// A demo role's icon by its symbol word; a word the page does not know shows
// a person.
export function RoleIcon({ symbol, size = 20 }: { symbol?: string | null; size?: number }) {
  const Icon = symbol && Object.hasOwn(bySymbol, symbol) ? bySymbol[symbol] : PersonIcon;
  return <Icon size={size} />;
}
