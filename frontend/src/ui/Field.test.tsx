import { render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { Field, Input, Select } from "./Field";

describe("Field", () => {
  it("names its hint as its control's description, unless the control says otherwise", () => {
    render(
      <>
        <Field id="url" label="URL" hint="Where we send the request.">
          <Input id="url" />
        </Field>
        <Field id="region" label="Region" hint="Pick one.">
          <Select id="region" aria-describedby="other" />
        </Field>
        <Field id="name" label="Name">
          <Input id="name" />
        </Field>
        <p id="other">elsewhere</p>
      </>,
    );
    expect(screen.getByRole("textbox", { name: "URL" }).getAttribute("aria-describedby")).toBe("url-hint");
    expect(document.getElementById("url-hint")?.textContent).toBe("Where we send the request.");
    expect(screen.getByRole("combobox", { name: "Region" }).getAttribute("aria-describedby")).toBe("other");
    expect(screen.getByRole("textbox", { name: "Name" }).hasAttribute("aria-describedby")).toBe(false);
  });
});
