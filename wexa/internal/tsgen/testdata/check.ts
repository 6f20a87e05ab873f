// Uses the module generated for the fixture program as page code would; the
// type check fails when the module's types are wrong or too loose.
import { Orchard, events, type Fruit, type Mask, type Place, type Ripeness } from "fixture-bindings";
import { Channel, isCallError } from "wexa-runtime";

export async function use(): Promise<number> {
  const fruit: Fruit = await Orchard.pick("apple", 3);
  const ripe: 0 | 5 | 6 = fruit.ripe;
  const weight: string = fruit.weight;
  const from: Place | undefined = fruit.from;
  const seeds: Fruit[] | undefined = fruit.seeds;
  const prices: Record<string, number> = fruit.prices;
  const label: string = fruit["first-name"];
  const mask: Mask = await Orchard.masked(1, 5);
  const ok: boolean = await Orchard.weigh(1, 2, 3);
  await Orchard.reset();

  const channel = new Channel<Fruit>((f) => {
    const kind: string = f.kind;
    void kind;
  });
  const sent: number = await Orchard.harvest({ name: "north", distance: 12.5 }, channel);

  const offPlanted = events.fruitPlanted.on((p) => {
    const name: string = p.name;
    void name;
  });
  offPlanted();
  events.harvestProgress.once((percent) => {
    const n: number = percent;
    void n;
  });

  // @ts-expect-error the weight travels as text
  const wrongWeight: number = fruit.weight;
  // @ts-expect-error Ripeness has no value 7
  const wrongRipe: Ripeness = 7;
  // @ts-expect-error a channel of another element type
  await Orchard.harvest({ name: "north", distance: 1 }, new Channel<Place>());
  // @ts-expect-error pick takes a kind and a count
  await Orchard.pick("apple");
  // @ts-expect-error from is optional, never null
  const nullFrom: Place | null = fruit.from;

  try {
    await Orchard.reset();
  } catch (err) {
    if (isCallError(err)) return err.method.length;
  }
  void [ripe, weight, from, seeds, prices, label, mask, ok, wrongWeight, wrongRipe, nullFrom];
  return sent;
}
